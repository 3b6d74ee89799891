// The Overview scene (interval timers): the planned work and rest lengths before the timer starts.
#include "applications/services/gui/modules/anim_image.h"
#include "main/vesk/app/vesk_scene_common.h"
#include "main/vesk/widgets/overview_label.h"

namespace {

constexpr uint32_t kOverviewMs = 2250;  // the overview label's whole fade

void to_timer(VeskApp* app, VeskTransitionType transition) {
    vesk_prepare_transition(app, transition);
    scene_manager_next_scene(app->loop.scene_manager, VeskAppSceneIdTimer);
}

// Runs when the 2250 ms delay ends without a Start press.
void overview_done(void* context) {
    to_timer(app_of(context), VeskTransitionTypeAutomatic);
}

void overview_enter(void* context) {
    VeskApp* app = app_of(context);
    SceneWidgets* w = vesk_scene_widgets(app, VeskAppSceneIdOverview);
    vesk_open_panes(app, w);
    VeskTimerConfig config;
    vesk_timer_get_config(app->vesk_timer, &config);
    AnimImage* anim = anim_image_alloc(w->front);
    if (anim_image_set_source(anim, VESK_ASSETS "animations/overview_72x16.anim")) {
        anim_image_set_loop(anim, false);
    }
    OverviewLabel* label = overview_label_alloc(w->front);
    overview_label_set_intervals(label, config.work_time_mn, config.rest_time_mn);
    // The delayed call is cancelled either by a short Start press or by vesk_leave_panes when the
    // scene is left.
    vesk_run_later(app, overview_done, kOverviewMs);
    vesk_add_start_short_input(app);
    vesk_start_transition(app);
}

bool overview_event(const SceneManagerEvent* event, void* context) {
    VeskApp* app = app_of(context);
    if (event->type == SceneManagerEventTypeBack) {
        // Not consumed: the scene manager goes back to the previous scene.
        vesk_prepare_transition(app, VeskTransitionTypeDefault);
        return false;
    }
    // Any event that is neither Back nor custom returns false.
    if (event->type != SceneManagerEventTypeCustom) return false;
    if (event->event == VeskCustomEventStartShortPressed) {
        // The pending overview_done is cancelled first so that Timer is not pushed a second time.
        vesk_run_later_cancel(app);
        to_timer(app, VeskTransitionTypeSkip);
        return true;
    }
    if (event->event == VeskCustomEventReturnToStart) {
        vesk_prepare_transition(app, VeskTransitionTypeAutomatic);
        vesk_return_to_start_or_leave(app);
        return true;
    }
    return false;
}

void overview_leave(void* context) {
    vesk_remove_start_short_input(app_of(context));
    vesk_leave_panes(context, VeskAppSceneIdOverview);
}

}  // namespace

extern const Scene vesk_scene_overview = {overview_enter, overview_leave, overview_event,
                                          sizeof(SceneWidgets)};
