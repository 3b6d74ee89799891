/*
 * Shows the Off position's screen. The back display is put to sleep and the turn-off animation is
 * set to play once on the front display. The thread then blocks on a thread flag that only the
 * exit-signal callback sets. Teardown undoes the setup in reverse order: the animation is freed
 * under the GUI lock, the back display is woken, the records are closed and the callback is
 * removed.
 */
#include "soft_off.h"

#include "applications/services/back_display/back_display.h"
#include "applications/services/gui/gui.h"
#include "applications/services/gui/modules/anim_image.h"
#include "mirt/core/record.h"
#include "mirt/core/thread.h"

namespace {

constexpr uint32_t kExitFlag = 1;
constexpr const char* kAnimation = "/ext/apps_assets/soft_off/animations/turn_off_72x16.anim";

// Runs on signal delivery with this app's thread id as context. It only raises the flag, so all
// teardown happens in the app's own thread. It returns true only for the exit signal, the one
// signal it handles.
bool on_signal(uint32_t signal, void*, void* context) {
    if (signal != MirtThreadSignalExit) return false;
    mirt_thread_flags_set(static_cast<MirtThreadId>(context), kExitFlag);
    return true;
}

}  // namespace

int32_t soft_off_app(void*) {
    MirtThread* self = mirt_thread_get_current();
    mirt_thread_set_signal_callback(self, on_signal, mirt_thread_get_id(self));
    auto* back = static_cast<BackDisplaySrv*>(mirt_record_open(BACK_DISPLAY_RECORD));
    auto* gui = static_cast<Gui*>(mirt_record_open(GUI_RECORD));
    back_display_sleep_mode(back, true);

    // The widget is created and configured while the GUI lock is held, and it is freed under the
    // same lock.
    gui_lock(gui);
    AnimImage* anim = anim_image_alloc(
        gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), GuiDisplayIdFront));
    if (anim_image_set_source(anim, kAnimation)) {
        const uint32_t frames = anim_image_get_frame_count(anim);
        // Plays from the first frame to the last. A source reporting 0 frames gets 0..0, because 0
        // - 1 would wrap to UINT32_MAX.
        anim_image_set_range(anim, 0, frames ? frames - 1 : 0, false, false);
    }
    gui_unlock(gui);

    mirt_thread_flags_wait(kExitFlag, MirtFlagWaitAny, MirtWaitForever);

    gui_lock(gui);
    anim_image_free(anim);
    gui_unlock(gui);
    back_display_sleep_mode(back, false);
    mirt_record_close(GUI_RECORD);
    mirt_record_close(BACK_DISPLAY_RECORD);
    // The callback is cleared before return, because its context is this thread's id.
    mirt_thread_set_signal_callback(self, nullptr, nullptr);
    return 0;
}
