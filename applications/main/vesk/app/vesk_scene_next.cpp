// The Next scene: the waiting animation of the interval now due, until Start is released.
#include "applications/services/gui/modules/anim_image.h"
#include "main/vesk/app/vesk_scene_common.h"
#include "mirt/core/log.h"

namespace {

// Both the press and the release of Start are consumed, but only the release queues an event.
// Other Start types return false.
bool next_input(const InputEvent* event, void* context) {
    if (event->key != InputKeyStart) return false;
    if (event->type == InputTypeRelease) {
        vesk_queue_custom_event(app_of(context), VeskCustomEventStartReleased);
    }
    return event->type == InputTypePress || event->type == InputTypeRelease;
}

void next_enter(void* context) {
    VeskApp* app = app_of(context);
    SceneWidgets* w = vesk_scene_widgets(app, VeskAppSceneIdNext);
    vesk_open_panes(app, w);
    const VeskTimerState due = vesk_timer_get_state(app->vesk_timer);
    // The array is indexed by the state now due, so its entries must follow VeskTimerState's
    // order.
    static const char* const kFiles[VeskTimerStateMax] = {
        VESK_ASSETS "animations/finish_waiting_72x16.anim",
        VESK_ASSETS "animations/vesk_waiting_72x16.anim",
        VESK_ASSETS "animations/rest_waiting_72x16.anim",
    };
    AnimImage* anim = anim_image_alloc(w->front);
    // Frames 0 to 179 are set only when the source loads.
    if (anim_image_set_source(anim, kFiles[due])) anim_image_set_range(anim, 0, 179, true, false);
    if (due == VeskTimerStateIdle) vesk_play_sound(app, VESK_ASSETS "sounds/session_completed.snd");
    // menu_idx holds the state that was due on entry, not a menu row, so next_event reads the same
    // state.
    w->menu_idx = due;
    MIRT_LOG_I("VeskApp", "Waiting for Start, next: %s", vesk_timer_state_name(due));
    // The callback is added directly rather than through vesk_add_start_short_input, because this
    // scene acts on the release.
    gui_layer_add_input_callback(gui_get_layer(app->loop.gui, GuiLayerIdMain), next_input, app);
    vesk_start_transition(app);
}

bool next_event(const SceneManagerEvent* event, void* context) {
    VeskApp* app = app_of(context);
    SceneWidgets* w = vesk_scene_widgets(app, VeskAppSceneIdNext);
    if (event->type == SceneManagerEventTypeBack) {
        // Back stops the timer and is consumed, leaving for Start or out of the app.
        vesk_timer_stop(app->vesk_timer);
        vesk_prepare_transition(app, VeskTransitionTypeDefault);
        vesk_return_to_start_or_leave(app);
        return true;
    }
    if (event->event != VeskCustomEventStartReleased) return false;
    // Idle: back to Start, Work or Rest: back to the Timer scene, which starts the interval. In
    // timer mode there is no Start scene: the finished screen stays (uncovered) until Back.
    const bool finished = w->menu_idx == VeskTimerStateIdle;
    // For example, a due Work gives the Work transition and a switch back to Timer; a due Idle
    // gives Default and a switch back to Start.
    vesk_prepare_transition(app, finished                            ? VeskTransitionTypeDefault
                                 : w->menu_idx == VeskTimerStateWork ? VeskTransitionTypeWork
                                                                     : VeskTransitionTypeRest);
    if (!scene_manager_search_and_switch_to_previous_scene(
            app->loop.scene_manager, finished ? VeskAppSceneIdStart : VeskAppSceneIdTimer)) {
        // When the target is not on the stack (timer mode has no Start scene), nothing switches,
        // so the prepared transition is dropped.
        vesk_cancel_transition(app);
    }
    return true;
}

void next_leave(void* context) {
    VeskApp* app = app_of(context);
    // The key callback is removed before the panes are freed.
    gui_layer_remove_input_callback(gui_get_layer(app->loop.gui, GuiLayerIdMain), next_input);
    vesk_leave_panes(context, VeskAppSceneIdNext);
}

}  // namespace

extern const Scene vesk_scene_next = {next_enter, next_leave, next_event, sizeof(SceneWidgets)};
