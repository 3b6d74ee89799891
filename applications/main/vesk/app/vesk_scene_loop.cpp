/*
 * Builds and tears down the scene loop. The Main layer's input callback turns each short Back
 * press into a message on input_queue, and vesk_scene_loop_queue_event puts custom events on
 * event_queue. The event loop wakes on either queue and hands the message to the scene manager
 * under the GUI lock, as a Back event or as a custom event. Teardown is two calls in a fixed
 * order: vesk_scene_loop_free_scenes frees the scene manager and drops the input callback. Only
 * then can vesk_scene_loop_free run; it requires a null scene_manager, unsubscribes and frees both
 * queues, and frees the loop.
 */
#include "main/vesk/app/vesk_scene_loop.h"

#include "mirt/core/check.h"
#include "mirt/core/record.h"

namespace {

// Only a short Back is taken; every other key or type returns false. The put waits for room rather
// than dropping the press, and returning true consumes it on the layer.
bool main_layer_input(const InputEvent* event, void* context) {
    auto* loop = static_cast<VeskSceneLoop*>(context);
    if (event->key != InputKeyBack || event->type != InputTypeShort) return false;
    mirt_check(mirt_message_queue_put(loop->input_queue, event, MirtWaitForever) == MirtStatusOk);
    return true;
}

void on_input(MirtEventLoopObject*, void* context) {
    auto* loop = static_cast<VeskSceneLoop*>(context);
    InputEvent event;
    // The read uses a zero timeout because the loop calls this only when input_queue has
    // signalled; if the queue is empty, it simply returns.
    if (mirt_message_queue_get(loop->input_queue, &event, 0) != MirtStatusOk) return;
    gui_lock(loop->gui);
    // A false result means no scene took the Back. The loop is stopped only after the GUI lock is
    // released.
    const bool left = !scene_manager_handle_back_event(loop->scene_manager);
    gui_unlock(loop->gui);
    if (left) mirt_event_loop_stop(loop->event_loop);
}

void on_custom_event(MirtEventLoopObject*, void* context) {
    auto* loop = static_cast<VeskSceneLoop*>(context);
    uint32_t event;
    if (mirt_message_queue_get(loop->event_queue, &event, 0) != MirtStatusOk) return;
    gui_lock(loop->gui);
    // The handled result is ignored, so a custom event that no scene takes is dropped.
    scene_manager_handle_custom_event(loop->scene_manager, event);
    gui_unlock(loop->gui);
}

}  // namespace

void vesk_scene_loop_alloc(VeskSceneLoop* loop, const Scene* const* scenes, uint32_t count,
                           void* context) {
    mirt_check(loop && scenes);
    loop->event_loop = mirt_event_loop_alloc();
    // Each queue holds 8 messages; a put past that waits (MirtWaitForever) instead of failing.
    loop->input_queue = mirt_message_queue_alloc(8, sizeof(InputEvent));
    loop->event_queue = mirt_message_queue_alloc(8, sizeof(uint32_t));
    loop->scene_manager = scene_manager_alloc(scenes, count, context);
    // The record stays open until vesk_scene_loop_free closes it.
    loop->gui = static_cast<Gui*>(mirt_record_open(GUI_RECORD));
    gui_lock(loop->gui);
    gui_layer_add_input_callback(gui_get_layer(loop->gui, GuiLayerIdMain), main_layer_input, loop);
    gui_unlock(loop->gui);
    mirt_event_loop_subscribe_message_queue(loop->event_loop, loop->input_queue,
                                            MirtEventLoopEventIn, on_input, loop);
    mirt_event_loop_subscribe_message_queue(loop->event_loop, loop->event_queue,
                                            MirtEventLoopEventIn, on_custom_event, loop);
}

void vesk_scene_loop_free_scenes(VeskSceneLoop* loop) {
    mirt_check(loop && loop->scene_manager);
    scene_manager_free(loop->scene_manager);
    loop->scene_manager = nullptr;
    gui_layer_remove_input_callback(gui_get_layer(loop->gui, GuiLayerIdMain), main_layer_input);
}

void vesk_scene_loop_free(VeskSceneLoop* loop) {
    // A null scene_manager shows that vesk_scene_loop_free_scenes has already run.
    mirt_check(loop && !loop->scene_manager);
    // Both queues are unsubscribed before they are freed, so the loop keeps no link to a freed
    // queue.
    mirt_event_loop_unsubscribe(loop->event_loop, loop->input_queue);
    mirt_event_loop_unsubscribe(loop->event_loop, loop->event_queue);
    mirt_record_close(GUI_RECORD);
    mirt_message_queue_free(loop->event_queue);
    mirt_message_queue_free(loop->input_queue);
    mirt_event_loop_free(loop->event_loop);
    *loop = {};
}

void vesk_scene_loop_queue_event(VeskSceneLoop* loop, uint32_t event) {
    mirt_check(loop);
    // When 8 events are already waiting, the caller blocks until the loop takes one; any other
    // failed put stops at mirt_check.
    mirt_check(mirt_message_queue_put(loop->event_queue, &event, MirtWaitForever) == MirtStatusOk);
}
