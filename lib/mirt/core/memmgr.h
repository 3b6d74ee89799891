// The firmware heap: one fixed region, first fit with coalescing, zero-filled allocations that
// never return null, and optional per-thread accounting. Firmware code allocates through these
// functions (and mirt_malloc & co.); host libraries keep the C library's allocator.
#pragma once

#include <cstddef>

constexpr size_t MIRT_HEAP_SIZE = 2275344;

void* mirt_malloc(size_t size);
void* mirt_calloc(size_t count, size_t size);
void* mirt_realloc(void* pointer, size_t size);
void mirt_free(void* pointer);
char* mirt_strdup(const char* string);

void* memmgr_alloc_from_pool(size_t size);
size_t memmgr_pool_get_free();
size_t memmgr_pool_get_max_block();

size_t memmgr_get_free_heap();
size_t memmgr_get_total_heap();
size_t memmgr_get_minimum_free_heap();
size_t memmgr_heap_get_max_free_block();
void memmgr_heap_printf_free_blocks();

typedef struct MirtKernelTask* MirtThreadId;
void memmgr_heap_enable_thread_trace(MirtThreadId thread);
void memmgr_heap_disable_thread_trace(MirtThreadId thread);
size_t memmgr_heap_get_thread_memory(MirtThreadId thread);

// C++ allocation of firmware objects through the heap.
template <typename T>
T* mirt_new_zeroed() {
    return static_cast<T*>(mirt_malloc(sizeof(T)));
}
