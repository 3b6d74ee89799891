// The Overview scene (interval timers): the planned work and rest lengths before the timer starts.
#include "main/vesk/app/vesk_scene_common.h"

namespace {

void overview_done(void* context) {
    vesk_prepare_transition(app_of(context), VeskTransitionTypeAutomatic);
    scene_manager_next_scene(app_of(context)->loop.scene_manager, VeskAppSceneIdTimer);
}

void overview_enter(void* context) {
    VeskApp* app = app_of(context);
    SceneWidgets* w = vesk_scene_widgets(app, VeskAppSceneIdOverview);
    vesk_open_panes(app, w);
    VeskTimerConfig config;
    vesk_timer_get_config(app->vesk_timer, &config);
    Label* label = vesk_centred_label(w->front, "");
    label_set_text_font_size(label, LabelFontSizeSmall);
    label_set_text_fmt(label, "WORK %lum REST %lum", (unsigned long)config.work_time_mn,
                       (unsigned long)config.rest_time_mn);
    vesk_run_later(app, overview_done, 2250);
    vesk_add_start_short_input(app);
    vesk_start_transition(app);
}

bool overview_event(const SceneManagerEvent* event, void* context) {
    VeskApp* app = app_of(context);
    if (event->type == SceneManagerEventTypeBack)
        vesk_prepare_transition(app, VeskTransitionTypeDefault);
    if (event->type != SceneManagerEventTypeCustom) return false;
    if (event->event == VeskCustomEventStartShortPressed) {
        vesk_run_later_cancel(app);
        vesk_prepare_transition(app, VeskTransitionTypeSkip);
        scene_manager_next_scene(app->loop.scene_manager, VeskAppSceneIdTimer);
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
