// The ShowTimer scene: the timer service asked for the timer; back to the Timer scene, or a
// fresh one in its place.
#include "main/vesk/app/vesk_scene_common.h"

namespace {

void show_timer_enter(void* context) {
    VeskApp* app = app_of(context);
    vesk_prepare_transition(app, VeskTransitionTypeAutomatic);
    if (scene_manager_search_and_switch_to_previous_scene(app->loop.scene_manager,
                                                          VeskAppSceneIdTimer)) {
        return;
    }
    widget_set_visible(nav_bar_get_base(app->win.nav_bar), false);
    vesk_timer_card_show(&app->win.card, true, false, false);
    scene_manager_replace_current_scene(app->loop.scene_manager, VeskAppSceneIdTimer);
}

void no_exit(void*) {}

bool no_event(const SceneManagerEvent*, void*) {
    return false;
}

}  // namespace

extern const Scene vesk_scene_show_timer = {show_timer_enter, no_exit, no_event, 0};
