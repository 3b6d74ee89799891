// The scene framework: an application's screens are scenes; the manager keeps a stack of scene
// ids (the last one is the current scene), calls the scenes' enter and exit callbacks as it moves
// and hands them custom and Back events. Scene ids at or above the scene count, null scene tables
// and a count of 0 are programming errors.
#pragma once

#include <cstddef>
#include <cstdint>

typedef enum : uint8_t {
    SceneManagerEventTypeCustom = 0,
    SceneManagerEventTypeBack = 1,
    SceneManagerEventTypeTick = 2,
} SceneManagerEventType;

typedef struct {
    SceneManagerEventType type;
    uint32_t event;  // the custom event number
} SceneManagerEvent;

typedef struct {
    void (*enter_callback)(void* context);
    void (*exit_callback)(void* context);
    // True when the scene consumed the event.
    bool (*event_callback)(const SceneManagerEvent* event, void* context);
    size_t data_size;  // bytes of private data, 0 for none
} Scene;

typedef struct SceneManager SceneManager;

// `scenes` is indexed by scene id. Scene data is allocated zero-filled here for every scene with
// a data size, kept for the manager's life and not cleared between visits.
SceneManager* scene_manager_alloc(const Scene* const* scenes, uint32_t scene_count, void* context);
// Calls the current scene's exit, then frees everything.
void scene_manager_free(SceneManager* manager);

// An empty stack is fatal.
uint32_t scene_manager_get_current_scene_id(const SceneManager* manager);
// Only the current scene's data may be had; any other id is fatal. Null when it has none.
void* scene_manager_get_scene_data(SceneManager* manager, uint32_t scene_id);

// The current scene's answer to a custom event; false with no current scene.
bool scene_manager_handle_custom_event(SceneManager* manager, uint32_t event);
// A Back event the current scene does not consume goes back one scene (previous_scene's result).
bool scene_manager_handle_back_event(SceneManager* manager);

void scene_manager_next_scene(SceneManager* manager, uint32_t scene_id);
// False when the stack is empty afterwards (or was before).
bool scene_manager_previous_scene(SceneManager* manager);
// True when `scene_id` is on the stack below the current scene.
bool scene_manager_has_previous_scene(const SceneManager* manager, uint32_t scene_id);
// Goes back to the nearest entry of `scene_id` below the current scene, dropping everything
// above it; false (nothing changes) when there is none.
bool scene_manager_search_and_switch_to_previous_scene(SceneManager* manager, uint32_t scene_id);
// Overwrites the current scene; false with an empty stack.
bool scene_manager_replace_current_scene(SceneManager* manager, uint32_t scene_id);

// Number of entries on the stack (0 when empty).
size_t scene_manager_get_stack_size(const SceneManager* manager);
