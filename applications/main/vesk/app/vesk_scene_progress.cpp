// The Progress scene (interval timers): cycles done after a work interval, a rest-done picture
// after a rest; then Next.
#include "main/vesk/app/vesk_scene_common.h"

namespace {

void to_next(void* context) {
    vesk_prepare_transition(app_of(context), VeskTransitionTypeAutomatic);
    scene_manager_next_scene(app_of(context)->loop.scene_manager, VeskAppSceneIdNext);
}

void progress_enter(void* context) {
    VeskApp* app = app_of(context);
    SceneWidgets* w = vesk_scene_widgets(app, VeskAppSceneIdProgress);
    vesk_open_panes(app, w);
    const VeskTimerState due = vesk_timer_get_state(app->vesk_timer);
    if (due == VeskTimerStateWork) {
        vesk_centred_label(w->front, "REST DONE");
        vesk_set_status_lights(app, VeskStatusLightsTypeRest);
        vesk_run_later(app, to_next, 1500);
    } else {
        VeskTimerCycles cycles;
        vesk_timer_get_cycles(app->vesk_timer, &cycles);
        Label* label = vesk_centred_label(w->front, "");
        label_set_text_fmt(label, "DONE %lu/%lu", (unsigned long)cycles.done_count,
                           (unsigned long)cycles.total_count);
        vesk_set_status_lights(app, VeskStatusLightsTypeWork);
        vesk_run_later(app, to_next, 4000);
    }
    vesk_add_start_short_input(app);
    vesk_start_transition(app);
}

bool progress_event(const SceneManagerEvent* event, void* context) {
    VeskApp* app = app_of(context);
    if (event->type == SceneManagerEventTypeBack) {
        vesk_timer_stop(app->vesk_timer);
        vesk_prepare_transition(app, VeskTransitionTypeDefault);
        vesk_return_to_start_or_leave(app);
        return true;
    }
    if (event->event == VeskCustomEventStartShortPressed) {
        vesk_run_later_cancel(app);
        vesk_prepare_transition(app, VeskTransitionTypeSkip);
        scene_manager_next_scene(app->loop.scene_manager, VeskAppSceneIdNext);
        return true;
    }
    return false;
}

void progress_leave(void* context) {
    vesk_remove_start_short_input(app_of(context));
    vesk_set_status_lights(app_of(context), VeskStatusLightsTypeOff);
    vesk_leave_panes(context, VeskAppSceneIdProgress);
}

}  // namespace

extern const Scene vesk_scene_progress = {progress_enter, progress_leave, progress_event,
                                          sizeof(SceneWidgets)};
