/*
 * Routes cJSON's process-wide allocation hooks by thread. While a BoardJsonScope lives on the
 * calling thread, or before a firmware heap is registered, the C heap is used; otherwise the
 * firmware's functions are. The hooks are installed once, by whichever of the scope constructor or
 * the registration runs first.
 */
#include "board/board_json.h"

#include <cjson/cJSON.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace {

// A depth counter rather than a flag, so scopes can nest on one thread.
thread_local int t_board_depth = 0;
std::atomic<void* (*)(size_t)> g_firmware_malloc{nullptr};
std::atomic<void (*)(void*)> g_firmware_free{nullptr};
std::once_flag g_hooks_installed;

bool board_side() {
    return t_board_depth > 0 || !g_firmware_malloc.load(std::memory_order_acquire);
}

void* json_malloc(size_t size) {
    return board_side() ? malloc(size) : g_firmware_malloc.load()(size);
}

void json_free(void* pointer) {
    if (board_side()) {
        free(pointer);
    } else {
        g_firmware_free.load()(pointer);
    }
}

// Once, before the first value is made by either side.
void install_hooks() {
    std::call_once(g_hooks_installed, [] {
        cJSON_Hooks hooks = {json_malloc, json_free};
        cJSON_InitHooks(&hooks);
    });
}

}  // namespace

BoardJsonScope::BoardJsonScope() {
    install_hooks();
    t_board_depth++;
}

BoardJsonScope::~BoardJsonScope() {
    t_board_depth--;
}

void board_json_use_firmware_heap(void* (*malloc_fn)(size_t), void (*free_fn)(void*)) {
    install_hooks();
    g_firmware_free.store(free_fn);
    // malloc is stored last with release; a thread that sees it with acquire also sees the
    // matching free.
    g_firmware_malloc.store(malloc_fn, std::memory_order_release);
}
