// The loop the Vesk and custom apps share: an event loop, a queue of short Back presses taken
// from the Main layer (consumed there, become the scene manager's Back event) and a queue of
// custom events for the current scene, the scene manager and the "gui" record. App thread only.
#pragma once

#include <cstdint>

#include "applications/services/gui/gui.h"
#include "applications/services/gui/modules/scene_manager.h"
#include "mirt/core/event_loop.h"
#include "mirt/core/message_queue.h"

typedef struct {
    MirtEventLoop* event_loop;
    MirtMessageQueue* input_queue;  // InputEvent, 8
    MirtMessageQueue* event_queue;  // uint32 custom events, 8
    SceneManager* scene_manager;
    Gui* gui;
} VeskSceneLoop;

// `context` is the scenes' context. A Back the scenes do not take with an empty stack after it
// stops the loop.
void vesk_scene_loop_alloc(VeskSceneLoop* loop, const Scene* const* scenes, uint32_t count,
                           void* context);
// GUI lock held: the current scene's exit, the scene manager, the Main-layer callback.
void vesk_scene_loop_free_scenes(VeskSceneLoop* loop);
// After vesk_scene_loop_free_scenes: the queues, the loop and the record.
void vesk_scene_loop_free(VeskSceneLoop* loop);
// Any thread; waits for room.
void vesk_scene_loop_queue_event(VeskSceneLoop* loop, uint32_t event);
