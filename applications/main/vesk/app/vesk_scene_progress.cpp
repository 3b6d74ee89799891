// The Progress scene (interval timers): cycles done after a work interval, a rest-done picture
// after a rest; then Next.
#include "applications/services/gui/modules/image.h"
#include "main/vesk/app/vesk_scene_common.h"
#include "main/vesk/widgets/progress_view.h"
#include "mirt/core/check.h"

namespace {

constexpr uint32_t kWorkDoneMs = 4000;  // the cycle count after a work interval
constexpr uint32_t kRestDoneMs = 1500;  // the rest-done picture after a rest

void to_next(VeskApp* app, VeskTransitionType transition) {
    vesk_prepare_transition(app, transition);
    scene_manager_next_scene(app->loop.scene_manager, VeskAppSceneIdNext);
}

void progress_done(void* context) {
    to_next(app_of(context), VeskTransitionTypeAutomatic);
}

void progress_enter(void* context) {
    VeskApp* app = app_of(context);
    SceneWidgets* w = vesk_scene_widgets(app, VeskAppSceneIdProgress);
    vesk_open_panes(app, w);
    const VeskTimerState due = vesk_timer_get_state(app->vesk_timer);
    mirt_check(due < VeskTimerStateMax);
    if (due == VeskTimerStateWork) {
        // A rest ended.
        image_set_source(image_alloc(w->front), VESK_ASSETS "images/rest_done_72x16.bin");
        vesk_set_status_lights(app, VeskStatusLightsTypeRest);
        vesk_run_later(app, progress_done, kRestDoneMs);
    } else {
        // A work interval ended: a rest is due, or the session is over.
        VeskTimerCycles cycles;
        vesk_timer_get_cycles(app->vesk_timer, &cycles);
        ProgressView* view = progress_view_alloc(w->front);
        progress_view_set_progress(view, cycles.done_count, cycles.total_count);
        vesk_set_status_lights(app, VeskStatusLightsTypeWork);
        vesk_run_later(app, progress_done, kWorkDoneMs);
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
    if (event->type == SceneManagerEventTypeCustom &&
        event->event == VeskCustomEventStartShortPressed) {
        vesk_run_later_cancel(app);
        to_next(app, VeskTransitionTypeSkip);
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
