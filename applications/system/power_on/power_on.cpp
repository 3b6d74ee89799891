/*
 * Runs at power-on. It waits for the exit signal and, if that takes longer than 500 ms, shows
 * "Starting..." on each display until the signal arrives. Then, if the done file is missing, it
 * plays the welcome animation on both displays. This continues until a short Start writes the
 * file, or until a long Back or the 15-minute idle timer powers off. The signal handler, the idle
 * timer and the GUI input callback reach this thread only through thread flags, with its id as
 * their context.
 */
#include "power_on.h"

#include "applications/services/gui/gui.h"
#include "applications/services/gui/modules/anim_image.h"
#include "applications/services/gui/modules/label.h"
#include "applications/services/power/power.h"
#include "applications/services/storage/storage.h"
#include "mirt/core/log.h"
#include "mirt/core/record.h"
#include "mirt/core/thread.h"
#include "mirt/core/timer.h"

namespace {

constexpr const char* kTag = "PowerON";
constexpr uint32_t kFlagExit = 1u << 0;
constexpr uint32_t kFlagDone = 1u << 1;
constexpr uint32_t kFlagPowerOff = 1u << 2;
constexpr uint32_t kIdlePowerOffMs = 900000;  // 15 minutes
constexpr uint32_t kQuietStartMs = 500;       // no "Starting..." when the exit comes this soon
constexpr uint32_t kLoopFirst = 90, kLoopLast = 329;
constexpr const char* kDoneFile = "/data/done.txt";
constexpr const char* kFrontAnim = "/assets/animations/front_power_on_72x16.anim";
constexpr const char* kBackAnim = "/assets/animations/back_power_on_160x80.anim";

// Runs in the signalling thread and only sets kFlagExit; other signals are left unhandled.
bool on_signal(uint32_t signal, void*, void* context) {
    if (signal != MirtThreadSignalExit) return false;
    mirt_thread_flags_set(static_cast<MirtThreadId>(context), kFlagExit);
    return true;
}

// kFlagPowerOff is waited on only in run_welcome.
void on_idle_timer(void* context) {
    mirt_thread_flags_set(static_cast<MirtThreadId>(context), kFlagPowerOff);
}

// GUI thread: Start says done, a held Back switches off; every short and long press is taken.
bool on_input(const InputEvent* event, void* context) {
    if (event->type != InputTypeShort && event->type != InputTypeLong) return false;
    const auto id = static_cast<MirtThreadId>(context);
    if (event->key == InputKeyStart && event->type == InputTypeShort) {
        mirt_thread_flags_set(id, kFlagDone);
    } else if (event->key == InputKeyBack && event->type == InputTypeLong) {
        mirt_thread_flags_set(id, kFlagPowerOff);
    }
    return true;
}

Widget* main_root(Gui* gui, GuiDisplayId display) {
    return gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), display);
}

// Sets the whole animation, 0 to last, first, then the kLoopFirst..kLoopLast range with both flags
// true. If the source fails to load, the empty image is still returned, so the caller frees it
// unconditionally.
AnimImage* play_welcome(Widget* parent, const char* path) {
    AnimImage* anim = anim_image_alloc(parent);
    widget_set_align(anim_image_get_base(anim), AlignCenter);
    if (anim_image_set_source(anim, path)) {
        const uint32_t last = anim_image_get_frame_count(anim) - 1;
        anim_image_set_range(anim, 0, last, false, false);
        anim_image_set_range(anim, kLoopFirst, kLoopLast, true, true);
    }
    return anim;
}

// First start: the welcome until Start (done) or power-off.
void run_welcome(Gui* gui, MirtThreadId self, MirtTimer* idle_timer) {
    GuiLayer* main = gui_get_layer(gui, GuiLayerIdMain);
    gui_lock(gui);
    gui_layer_add_input_callback(main, on_input, self);
    AnimImage* front = play_welcome(main_root(gui, GuiDisplayIdFront), kFrontAnim);
    AnimImage* back = play_welcome(main_root(gui, GuiDisplayIdBack), kBackAnim);
    gui_unlock(gui);
    MIRT_LOG_I(kTag, "First start: waiting for Start");

    const uint32_t flags =
        mirt_thread_flags_wait(kFlagDone | kFlagPowerOff, MirtFlagWaitAny, MirtWaitForever);
    // If both flags are set, power-off wins.
    if (flags & kFlagPowerOff) {
        auto* power = static_cast<Power*>(mirt_record_open(RECORD_POWER));
        power_off(power);
        mirt_record_close(RECORD_POWER);
    } else {
        // The idle timer is stopped only here; after power_off it stays armed until freed.
        mirt_timer_stop(idle_timer);
        auto* storage = static_cast<Storage*>(mirt_record_open(RECORD_STORAGE));
        File* file = storage_file_alloc(storage);
        // Nothing is written: only the file's existence, checked in power_on_app, marks the
        // welcome as done.
        if (!storage_file_open(file, kDoneFile, FSAM_WRITE, FSOM_CREATE_ALWAYS)) {
            MIRT_LOG_W(kTag, "Failed to create file");
        }
        storage_file_free(file);
        mirt_record_close(RECORD_STORAGE);
    }

    gui_lock(gui);
    anim_image_free(front);
    anim_image_free(back);
    gui_layer_remove_input_callback(main, on_input);
    gui_unlock(gui);
}

}  // namespace

int32_t power_on_app(void*) {
    MirtThread* thread = mirt_thread_get_current();
    const MirtThreadId self = mirt_thread_get_id(thread);
    auto* gui = static_cast<Gui*>(mirt_record_open(GUI_RECORD));
    MirtTimer* idle_timer = mirt_timer_alloc(on_idle_timer, MirtTimerTypeOnce, self);
    mirt_timer_start(idle_timer, kIdlePowerOffMs);
    mirt_thread_set_signal_callback(thread, on_signal, self);

    // Zeroed so the free loop skips labels that were never made.
    Label* labels[GuiDisplayIdMax] = {};
    // The error bit means the wait timed out. An exit within 500 ms skips the labels, while a
    // later one leaves them shown until it arrives.
    if (mirt_thread_flags_wait(kFlagExit, MirtFlagWaitAny, kQuietStartMs) & MirtFlagError) {
        gui_lock(gui);
        for (int d = 0; d < GuiDisplayIdMax; d++) {
            labels[d] = label_alloc(main_root(gui, GuiDisplayId(d)));
            label_set_text(labels[d], "Starting...");
            widget_set_align(label_get_base(labels[d]), AlignCenter);
        }
        gui_unlock(gui);
        MIRT_LOG_I(kTag, "Start screen shown");
        mirt_thread_flags_wait(kFlagExit, MirtFlagWaitAny, MirtWaitForever);
    }
    gui_lock(gui);
    for (Label* label : labels) {
        if (label) label_free(label);
    }
    gui_unlock(gui);

    auto* storage = static_cast<Storage*>(mirt_record_open(RECORD_STORAGE));
    // The file exists once a Start has completed the welcome, so the welcome shows only until
    // then.
    const bool done = storage_file_exists(storage, kDoneFile);
    mirt_record_close(RECORD_STORAGE);
    if (!done) run_welcome(gui, self, idle_timer);

    mirt_thread_set_signal_callback(thread, nullptr, nullptr);
    mirt_timer_free(idle_timer);
    mirt_record_close(GUI_RECORD);
    return 0;
}
