/*
 * Runs the canvas on one event loop and lets other threads hand it requests synchronously. A
 * sender deep-copies its data into a queue event, puts it on the message queue and blocks on an
 * event flag. On the canvas thread, on_queue handles the event, writes the result through the
 * sender's pointer and sets the flag. canvas_stop (exit signal, short Back, empty canvas or a
 * clear) sets closing and stops the loop, and from then on every request is answered false.
 * Shutdown keeps answering requests until the record can be destroyed, then frees everything.
 */
#include <cstring>

#include "applications/main/canvas/canvas_i.h"
#include "mirt/core/check.h"
#include "mirt/core/kernel.h"
#include "mirt/core/log.h"
#include "mirt/core/memmgr.h"
#include "mirt/core/record.h"
#include "mirt/core/thread.h"

namespace {

constexpr const char* kTag = "Canvas";
constexpr uint32_t kRecordRetryMs = 1;

bool app_ids_differ(const char* a, const char* b) {
    return strcmp(a, b) != 0;
}

void canvas_app_clear_all(CanvasApp* canvas) {
    canvas_widgets_destroy_all(canvas);
    canvas_check_back_screen_empty(canvas);
    canvas_stop(canvas);
}

// The first request adopts its app id. A request from a different id wipes every widget of the old
// one before its elements are applied, so two apps never share the screen.
bool handle_update(CanvasApp* canvas, CanvasAppQueueEvent* event) {
    if (canvas->app_id == nullptr) {
        canvas->app_id = mirt_strdup(event->app_id);
    } else if (app_ids_differ(canvas->app_id, event->app_id)) {
        canvas_widgets_destroy_all(canvas);
        mirt_free(canvas->app_id);
        canvas->app_id = mirt_strdup(event->app_id);
    }
    const bool result = canvas_update_all(canvas, event->elements);
    // Every element of the list may have been refused: with nothing shown the canvas ends.
    if (canvas->widgets.size == 0) canvas_stop(canvas);
    return result;
}

// A null app id clears whatever is shown; a mismatched id leaves the screen untouched and answers
// false.
bool handle_clear(CanvasApp* canvas, const CanvasAppQueueEvent* event) {
    if (event->app_id != nullptr && canvas->app_id != nullptr &&
        app_ids_differ(event->app_id, canvas->app_id)) {
        return false;
    }
    canvas_app_clear_all(canvas);
    return true;
}

void free_event_data(CanvasAppQueueEvent* event) {
    if (event->elements != nullptr) {
        canvas_elements_clear(event->elements);
        mirt_free(event->elements);
    }
    mirt_free(event->app_id);
}

// The flag must be set last: once it is set, the sender frees the lock, and the stack variable
// that `result` points to goes out of scope.
void answer(CanvasAppQueueEvent* event, bool result) {
    free_event_data(event);
    *event->result = result;
    mirt_event_flag_set(event->lock, CANVAS_EVENT_DONE);
}

void on_queue(MirtEventLoopObject* object, void* context) {
    (void)object;
    auto* canvas = static_cast<CanvasApp*>(context);
    CanvasAppQueueEvent event;
    // Drains every queued event on each wake-up. A request still queued when a handler calls
    // canvas_stop is answered false by the closing check instead of being handled.
    while (mirt_message_queue_get(canvas->event_queue, &event, 0) == MirtStatusOk) {
        bool result = false;
        if (canvas->closing.load()) {
            result = false;
        } else if (event.type == CanvasAppEventUpdate) {
            result = handle_update(canvas, &event);
        } else {
            result = handle_clear(canvas, &event);
        }
        answer(&event, result);
    }
}

bool on_input(const InputEvent* event, void* context) {
    auto* canvas = static_cast<CanvasApp*>(context);
    if (event->type == InputTypeShort && event->key == InputKeyBack) {
        canvas_stop(canvas);
    }
    return false;
}

bool on_signal(uint32_t signal, void* arg, void* context) {
    (void)arg;
    if (signal != MirtThreadSignalExit) return false;
    canvas_stop(static_cast<CanvasApp*>(context));
    return true;
}

CanvasApp* canvas_app_alloc() {
    auto* canvas = mirt_new_zeroed<CanvasApp>();
    canvas->closing.store(false);
    canvas->event_loop = mirt_event_loop_alloc();
    canvas->event_queue =
        mirt_message_queue_alloc(CANVAS_QUEUE_LENGTH, sizeof(CanvasAppQueueEvent));
    mirt_event_loop_subscribe_message_queue(canvas->event_loop, canvas->event_queue,
                                            MirtEventLoopEventIn, on_queue, canvas);
    canvas->gui = static_cast<Gui*>(mirt_record_open(GUI_RECORD));
    canvas->sntp = static_cast<Sntp*>(mirt_record_open(RECORD_SNTP));
    gui_lock(canvas->gui);
    GuiLayer* layer = gui_get_layer(canvas->gui, GuiLayerIdMain);
    gui_layer_add_input_callback(layer, on_input, canvas);
    // The mirror sits on the back display's root; canvas_check_back_screen_empty shows it only
    // while no widget uses that display.
    canvas->display_mirror =
        display_mirror_alloc(gui_layer_get_root_widget(layer, GuiDisplayIdBack));
    gui_unlock(canvas->gui);
    return canvas;
}

void canvas_app_free(CanvasApp* canvas) {
    canvas_widgets_destroy_all(canvas);
    gui_lock(canvas->gui);
    gui_layer_remove_input_callback(gui_get_layer(canvas->gui, GuiLayerIdMain), on_input);
    display_mirror_free(canvas->display_mirror);
    gui_unlock(canvas->gui);
    mirt_record_close(GUI_RECORD);
    mirt_record_close(RECORD_SNTP);
    // Unsubscribed before the final drain, so on_queue cannot run again; the drain then unblocks
    // any waiting sender before the queue is freed.
    mirt_event_loop_unsubscribe(canvas->event_loop, canvas->event_queue);
    canvas_app_answer_pending(canvas);
    mirt_message_queue_free(canvas->event_queue);
    mirt_event_loop_free(canvas->event_loop);
    mirt_free(canvas->app_id);
    mirt_free(canvas);
}

bool send_request(CanvasApp* canvas, CanvasAppQueueEvent* event) {
    if (canvas->closing.load()) {
        free_event_data(event);
        return false;
    }
    bool result = false;
    event->lock = mirt_event_flag_alloc();
    // Pointing at a local works only because this thread waits below until the canvas has written
    // it.
    event->result = &result;
    mirt_message_queue_put(canvas->event_queue, event, MirtWaitForever);
    mirt_event_flag_wait(event->lock, CANVAS_EVENT_DONE, MirtFlagWaitAny, MirtWaitForever);
    mirt_event_flag_free(event->lock);
    return result;
}

}  // namespace

// Requests that arrive while the application is on its way out are answered false, so that no
// sender waits for a canvas that will never read its request.
void canvas_app_answer_pending(CanvasApp* canvas) {
    CanvasAppQueueEvent event;
    while (mirt_message_queue_get(canvas->event_queue, &event, 0) == MirtStatusOk) {
        answer(&event, false);
    }
}

int32_t canvas_app(void* args) {
    (void)args;
    CanvasApp* canvas = canvas_app_alloc();
    // Published only after allocation, so record holders never see a half-built instance.
    mirt_record_create(RECORD_CANVAS, canvas);
    MirtThread* self = mirt_thread_get_current();
    mirt_thread_set_signal_callback(self, on_signal, canvas);
    MIRT_LOG_I(kTag, "Started");
    mirt_event_loop_run(canvas->event_loop);
    mirt_thread_set_signal_callback(self, nullptr, nullptr);
    // Holders of the record may still be handing over requests: answer them until none is left.
    while (!mirt_record_destroy(RECORD_CANVAS)) {
        canvas_app_answer_pending(canvas);
        // Retries every kRecordRetryMs (1 ms) for as long as mirt_record_destroy keeps returning
        // false.
        mirt_delay_ms(kRecordRetryMs);
    }
    canvas_app_free(canvas);
    MIRT_LOG_I(kTag, "Exit");
    return 0;
}

bool canvas_show_elements(CanvasApp* canvas, const char* app_id,
                          const CanvasElementsArray* elements) {
    mirt_check(canvas && app_id && elements);
    CanvasAppQueueEvent event{};
    event.type = CanvasAppEventUpdate;
    event.app_id = mirt_strdup(app_id);
    // The canvas owns this copy and frees it when answering, so the caller may free its own array
    // as soon as the call returns.
    event.elements = mirt_new_zeroed<CanvasElementsArray>();
    canvas_elements_copy(event.elements, elements);
    return send_request(canvas, &event);
}

bool canvas_is_closing(CanvasApp* canvas) {
    return canvas->closing.load();
}

bool canvas_delete_elements(CanvasApp* canvas, const char* app_id) {
    mirt_check(canvas);
    CanvasAppQueueEvent event{};
    event.type = CanvasAppEventClear;
    // A null id stays null, which handle_clear treats as clearing whatever app is shown.
    event.app_id = app_id != nullptr ? mirt_strdup(app_id) : nullptr;
    return send_request(canvas, &event);
}
