// The Start scene: the logo and the animated START / SETUP menu on the front display, the same
// menu on the back.
#include "main/vesk/app/vesk_scene_common.h"

namespace {

// Row 0 is START and any other index is SETUP.
void start_selected(VeskApp* app, uint32_t index) {
    if (index == 0) {
        // The nav bar is hidden and the timer card shown before the switch. Interval mode goes
        // through Overview first, while the other modes go straight to Timer.
        widget_set_visible(nav_bar_get_base(app->win.nav_bar), false);
        vesk_timer_card_show(&app->win.card, true, false, false);
        VeskTimerConfig config;
        vesk_timer_get_config(app->vesk_timer, &config);
        vesk_prepare_transition(app, VeskTransitionTypeSelect);
        scene_manager_next_scene(app->loop.scene_manager, config.mode == VeskTimerModeInterval
                                                              ? VeskAppSceneIdOverview
                                                              : VeskAppSceneIdTimer);
    } else {
        // The location pushed here is popped by Setup's Back handler.
        nav_bar_push_location(app->win.nav_bar, "SETUP");
        scene_manager_next_scene(app->loop.scene_manager, VeskAppSceneIdSetup);
    }
}

void start_enter(void* context) {
    VeskApp* app = app_of(context);
    SceneWidgets* w = vesk_scene_widgets(app, VeskAppSceneIdStart);
    vesk_open_panes(app, w);
    static const VeskStartAssets kAssets = {VESK_ASSETS "animations/start_logo_41x16.anim",
                                            VESK_ASSETS "animations/start_menu_31x16.anim",
                                            VESK_ASSETS "images/start_12x12.bin",
                                            VESK_ASSETS "images/setup_12x12.bin"};
    // Both menus report their rows through vesk_menu_chosen, with app as the context.
    vesk_windows_show_start(&app->win, w->front, w->back, &kAssets, vesk_menu_chosen, app);
    vesk_start_transition(app);
}

bool start_event(const SceneManagerEvent* event, void* context) {
    VeskApp* app = app_of(context);
    if (event->type == SceneManagerEventTypeBack) return true;  // left only by switch or timer
    // Any non-Back event reaches this point; rows 0 and 1 come from vesk_menu_chosen.
    if (event->event <= 1) {
        start_selected(app, event->event);
        return true;
    }
    // ReturnToStart is consumed with nothing to do, because Start is already current.
    return event->event == VeskCustomEventReturnToStart;
}

void start_leave(void* context) {
    vesk_leave_panes(context, VeskAppSceneIdStart);
}

}  // namespace

extern const Scene vesk_scene_start = {start_enter, start_leave, start_event, sizeof(SceneWidgets)};
