/*
 * Runs an application's scenes as a stack of scene ids over a fixed table of scenes. Every move
 * (next, previous, search back, replace) calls the exit callback of the scene on top, changes the
 * stack, then calls the enter callback of the new top, both with the shared context. Events go
 * only to the top scene. Per-scene data buffers are allocated once at creation, indexed like the
 * table, and freed with the manager.
 */
#include "scene_manager.h"

#include "mirt/core/check.h"
#include "mirt/core/memmgr.h"

struct SceneManager {
    const Scene* const* scenes;
    // One buffer per scene id, null where the scene's data_size is 0.
    void** scene_data;
    uint32_t scene_count;
    uint32_t* scene_id_stack;  // growable; the last entry is the current scene
    size_t stack_size;
    size_t stack_capacity;
    void* context;
};

namespace {

void check_id(const SceneManager* manager, uint32_t scene_id) {
    mirt_check(scene_id < manager->scene_count);
}

// Null when the stack is empty, so the enter and exit helpers do nothing then.
const Scene* current(const SceneManager* manager) {
    if (manager->stack_size == 0) return nullptr;
    return manager->scenes[manager->scene_id_stack[manager->stack_size - 1]];
}

void enter_current(SceneManager* manager) {
    const Scene* scene = current(manager);
    if (scene && scene->enter_callback) scene->enter_callback(manager->context);
}

void exit_current(SceneManager* manager) {
    const Scene* scene = current(manager);
    if (scene && scene->exit_callback) scene->exit_callback(manager->context);
}

// Capacity doubles from 4 (4, 8, 16 ...); the id is then written at the top.
void push(SceneManager* manager, uint32_t scene_id) {
    if (manager->stack_size == manager->stack_capacity) {
        size_t capacity = manager->stack_capacity ? manager->stack_capacity * 2 : 4;
        manager->scene_id_stack = static_cast<uint32_t*>(
            mirt_realloc(manager->scene_id_stack, capacity * sizeof(uint32_t)));
        manager->stack_capacity = capacity;
    }
    manager->scene_id_stack[manager->stack_size++] = scene_id;
}

}  // namespace

SceneManager* scene_manager_alloc(const Scene* const* scenes, uint32_t scene_count, void* context) {
    mirt_check(scenes);
    mirt_check(scene_count > 0);
    SceneManager* manager = mirt_new_zeroed<SceneManager>();
    manager->scenes = scenes;
    manager->scene_count = scene_count;
    manager->context = context;
    manager->scene_data = static_cast<void**>(mirt_calloc(scene_count, sizeof(void*)));
    for (uint32_t i = 0; i < scene_count; i++) {
        mirt_check(scenes[i]);
        if (scenes[i]->data_size) manager->scene_data[i] = mirt_malloc(scenes[i]->data_size);
    }
    return manager;
}

void scene_manager_free(SceneManager* manager) {
    mirt_check(manager);
    // Only the current scene gets its exit callback; scenes lower on the stack are not called.
    exit_current(manager);
    for (uint32_t i = 0; i < manager->scene_count; i++) mirt_free(manager->scene_data[i]);
    mirt_free(manager->scene_data);
    mirt_free(manager->scene_id_stack);
    mirt_free(manager);
}

uint32_t scene_manager_get_current_scene_id(const SceneManager* manager) {
    mirt_check(manager);
    mirt_check(manager->stack_size > 0);
    return manager->scene_id_stack[manager->stack_size - 1];
}

void* scene_manager_get_scene_data(SceneManager* manager, uint32_t scene_id) {
    // The current-id lookup also makes an empty stack fatal here.
    mirt_check(scene_id == scene_manager_get_current_scene_id(manager));
    return manager->scene_data[scene_id];
}

bool scene_manager_handle_custom_event(SceneManager* manager, uint32_t event) {
    mirt_check(manager);
    const Scene* scene = current(manager);
    if (!scene || !scene->event_callback) return false;
    SceneManagerEvent custom = {SceneManagerEventTypeCustom, event};
    return scene->event_callback(&custom, manager->context);
}

bool scene_manager_handle_back_event(SceneManager* manager) {
    mirt_check(manager);
    const Scene* scene = current(manager);
    if (scene && scene->event_callback) {
        SceneManagerEvent back = {SceneManagerEventTypeBack, 0};
        if (scene->event_callback(&back, manager->context)) return true;
    }
    return scene_manager_previous_scene(manager);
}

void scene_manager_next_scene(SceneManager* manager, uint32_t scene_id) {
    mirt_check(manager);
    check_id(manager, scene_id);
    // Exit runs before the push because exit_current acts on whatever is on top.
    exit_current(manager);
    push(manager, scene_id);
    enter_current(manager);
}

bool scene_manager_previous_scene(SceneManager* manager) {
    mirt_check(manager);
    if (manager->stack_size == 0) return false;
    exit_current(manager);
    manager->stack_size--;
    // When the last scene has been popped, nothing is entered and the result is false.
    if (manager->stack_size == 0) return false;
    enter_current(manager);
    return true;
}

bool scene_manager_has_previous_scene(const SceneManager* manager, uint32_t scene_id) {
    mirt_check(manager);
    check_id(manager, scene_id);
    for (size_t i = 0; i + 1 < manager->stack_size; i++)
        if (manager->scene_id_stack[i] == scene_id) return true;
    return false;
}

bool scene_manager_search_and_switch_to_previous_scene(SceneManager* manager, uint32_t scene_id) {
    mirt_check(manager);
    check_id(manager, scene_id);
    if (manager->stack_size < 2) return false;
    // The loop starts at stack_size - 2, just under the current scene, and walks down. For the
    // stack 0, 3, 5, 3, 7 and id 3 it stops at position 3, truncates to 0, 3, 5 and pushes 3
    // again, giving 0, 3, 5, 3; only 7 gets an exit call.
    for (size_t i = manager->stack_size - 1; i-- > 0;) {
        if (manager->scene_id_stack[i] != scene_id) continue;
        exit_current(manager);
        manager->stack_size = i;
        push(manager, scene_id);
        enter_current(manager);
        return true;
    }
    return false;
}

bool scene_manager_replace_current_scene(SceneManager* manager, uint32_t scene_id) {
    mirt_check(manager);
    check_id(manager, scene_id);
    if (manager->stack_size == 0) return false;
    exit_current(manager);
    // The stack size is unchanged; the overwritten scene is exited before and the new one entered
    // after.
    manager->scene_id_stack[manager->stack_size - 1] = scene_id;
    enter_current(manager);
    return true;
}

size_t scene_manager_get_stack_size(const SceneManager* manager) {
    mirt_check(manager);
    return manager->stack_size;
}
