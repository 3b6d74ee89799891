/*
 * Runs the clock application: an event loop with a periodic timer, and one centred label per
 * display on the GUI's Main layer. Each tick reads the RTC, formats the time into the shared
 * string, and copies that string to every label under the GUI lock. A short Back on the GUI thread
 * and the loader's exit signal both raise the same custom event, and the event loop's own thread
 * stops the loop in response. Once the loop returns, the callbacks are removed before the labels
 * and the instance they point at are freed.
 */
#include "applications/main/clock/clock.h"

#include "applications/main/clock/clock_text.h"
#include "applications/services/gui/gui.h"
#include "applications/services/gui/modules/label.h"
#include "mirt/core/event_loop.h"
#include "mirt/core/event_loop_timer.h"
#include "mirt/core/memmgr.h"
#include "mirt/core/record.h"
#include "mirt/core/thread.h"
#include "mirt_hal/rtc.h"

namespace {

constexpr uint32_t kRefreshMs = 500;
// A bit in the custom-event mask, tested with & in clock_custom_event.
constexpr uint32_t kEventExit = 1;

typedef struct {
    MirtEventLoop* event_loop;
    MirtEventLoopTimer* timer;
    MirtString* time_string;
    Gui* gui;
    // One label per display, indexed by GuiDisplayId.
    Label* labels[GuiDisplayIdMax];
} Clock;

void clock_refresh(void* context) {
    auto* clock = static_cast<Clock*>(context);
    DateTime now{};
    mirt_hal_rtc_get_datetime(&now);
    clock_format_time(&now, clock->time_string);
    // Only the label updates hold the GUI lock; the string is formatted before the lock is taken.
    gui_lock(clock->gui);
    for (Label* label : clock->labels)
        label_set_text(label, mirt_string_get_cstr(clock->time_string));
    gui_unlock(clock->gui);
}

// GUI thread: a short Back ends the application; nothing is consumed.
bool clock_input(const InputEvent* event, void* context) {
    auto* clock = static_cast<Clock*>(context);
    if (event->type == InputTypeShort && event->key == InputKeyBack) {
        // The stop is not done here but handed to the event loop's thread through the custom
        // event, which clock_custom_event handles.
        mirt_event_loop_set_custom_event(clock->event_loop, kEventExit);
    }
    return false;
}

void clock_custom_event(uint32_t events, void* context) {
    auto* clock = static_cast<Clock*>(context);
    if (events & kEventExit) mirt_event_loop_stop(clock->event_loop);
}

// Loader thread: the exit signal takes the same way out as Back.
bool clock_signal(uint32_t signal, void* arg, void* context) {
    (void)arg;
    // Any other signal is reported as not handled.
    if (signal != MirtThreadSignalExit) return false;
    auto* clock = static_cast<Clock*>(context);
    mirt_event_loop_set_custom_event(clock->event_loop, kEventExit);
    return true;
}

}  // namespace

int32_t clock_app(void* args) {
    (void)args;
    auto* clock = mirt_new_zeroed<Clock>();
    clock->event_loop = mirt_event_loop_alloc();
    clock->timer = mirt_event_loop_timer_alloc(clock->event_loop, clock_refresh,
                                               MirtEventLoopTimerTypePeriodic, clock);
    clock->time_string = mirt_string_alloc();
    clock->gui = static_cast<Gui*>(mirt_record_open(GUI_RECORD));
    mirt_event_loop_set_custom_event_callback(clock->event_loop, clock_custom_event, clock);

    // The text is filled in before the first tick, which comes only kRefreshMs after the timer
    // starts.
    DateTime now{};
    mirt_hal_rtc_get_datetime(&now);
    clock_format_time(&now, clock->time_string);
    gui_lock(clock->gui);
    GuiLayer* layer = gui_get_layer(clock->gui, GuiLayerIdMain);
    gui_layer_add_input_callback(layer, clock_input, clock);
    for (uint8_t display = 0; display < GuiDisplayIdMax; display++) {
        Widget* root = gui_layer_get_root_widget(layer, static_cast<GuiDisplayId>(display));
        Label* label = label_alloc(root);
        label_set_text_align(label, 2);
        widget_set_align(label_get_base(label), AlignCenter);
        label_set_text(label, mirt_string_get_cstr(clock->time_string));
        clock->labels[display] = label;
    }
    gui_unlock(clock->gui);

    MirtThread* self = mirt_thread_get_current();
    // Installed just before the loop runs and cleared as soon as it returns, so the loader's
    // signal cannot reach the instance after it is freed.
    mirt_thread_set_signal_callback(self, clock_signal, clock);
    mirt_event_loop_timer_start(clock->timer, kRefreshMs);
    mirt_event_loop_run(clock->event_loop);
    mirt_thread_set_signal_callback(self, nullptr, nullptr);

    gui_lock(clock->gui);
    // The input callback is removed under the same lock as the labels, before the instance it
    // points at is freed.
    gui_layer_remove_input_callback(layer, clock_input);
    for (Label* label : clock->labels) label_free(label);
    gui_unlock(clock->gui);
    mirt_record_close(GUI_RECORD);
    // The timer is freed before the event loop it was allocated on.
    mirt_event_loop_timer_free(clock->timer);
    mirt_event_loop_free(clock->event_loop);
    mirt_string_free(clock->time_string);
    mirt_free(clock);
    return 0;
}
