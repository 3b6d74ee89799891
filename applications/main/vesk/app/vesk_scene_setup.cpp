// The Setup scenes: the Setup menu, the timer settings list (SetupTimer) and the Theme page.
#include "applications/services/gui/modules/menu.h"
#include "main/vesk/app/vesk_scene_common.h"
#include "main/vesk/vesk_setup_values.h"

namespace {

void setup_selected(VeskApp* app, uint32_t index) {
    vesk_scene_widgets(app, VeskAppSceneIdSetup)->menu_idx = index;
    nav_bar_push_location(app->win.nav_bar, index == 0 ? "TIMER" : "THEME");
    scene_manager_next_scene(app->loop.scene_manager,
                             index == 0 ? VeskAppSceneIdSetupTimer : VeskAppSceneIdSetupTheme);
}

void setup_enter(void* context) {
    VeskApp* app = app_of(context);
    SceneWidgets* w = vesk_scene_widgets(app, VeskAppSceneIdSetup);
    vesk_open_panes(app, w);
    VeskTimerConfig config;
    vesk_timer_get_config(app->vesk_timer, &config);
    const VeskTimerConfig shown = vesk_setup_fit_config(&config);
    Label* front = vesk_centred_label(w->front, "");
    label_set_text_fmt(front, "Timer: %s", vesk_timer_mode_name(shown.mode));
    Menu* menu = menu_alloc(w->back);
    menu_add_item(menu, "TIMER", "", VESK_ASSETS "images/timer_12x12.bin", 0, vesk_menu_chosen,
                  app);
    menu_add_item(menu, "THEME", "", VESK_ASSETS "images/theme_12x12.bin", 1, vesk_menu_chosen,
                  app);
    menu_set_selected_item_index(menu, w->menu_idx);
}

bool setup_event(const SceneManagerEvent* event, void* context) {
    VeskApp* app = app_of(context);
    if (event->type == SceneManagerEventTypeCustom && event->event <= 1) {
        setup_selected(app, event->event);
        return true;
    }
    if (event->type != SceneManagerEventTypeBack) return false;
    vesk_scene_widgets(app, VeskAppSceneIdSetup)->menu_idx = 0;
    nav_bar_pop_location(app->win.nav_bar);
    return false;
}

void setup_leave(void* context) {
    vesk_leave_panes(context, VeskAppSceneIdSetup);
}

enum { kItemMode, kItemTime, kItemWork, kItemRest, kItemCycles, kItemAutostart, kItemDemo };

void setup_timer_changed(VarItem*, void* context) {
    VeskApp* app = app_of(context);
    SceneWidgets* w = vesk_scene_widgets(app, VeskAppSceneIdSetupTimer);
    VeskTimerConfig& c = w->config;
    c.mode = static_cast<VeskTimerMode>(var_item_get_value(w->items[kItemMode]));
    c.time_mn = var_item_get_value(w->items[kItemTime]);
    c.work_time_mn = var_item_get_value(w->items[kItemWork]);
    c.rest_time_mn = var_item_get_value(w->items[kItemRest]);
    c.cycle_count = var_item_get_value(w->items[kItemCycles]);
    c.enable_autostart = var_item_get_value(w->items[kItemAutostart]) != 0;
    c.enable_demo_mode = var_item_get_value(w->items[kItemDemo]) != 0;
}

void setup_timer_enter(void* context) {
    VeskApp* app = app_of(context);
    SceneWidgets* w = vesk_scene_widgets(app, VeskAppSceneIdSetupTimer);
    vesk_open_panes(app, w);
    widget_set_height(w->front, 16);
    VeskTimerConfig config;
    vesk_timer_get_config(app->vesk_timer, &config);
    w->config = vesk_setup_fit_config(&config);
    w->list = var_item_list_alloc(w->back);
    widget_set_size(var_item_list_get_base(w->list), 160, 58);
    w->items[kItemMode] =
        var_item_list_add_selector(w->list, "Mode", nullptr, vesk_timer_get_mode_names(),
                                   VeskTimerModeMax, setup_timer_changed, app);
    const VeskSetupRange* ranges[] = {&VESK_SETUP_TIME_RANGE, &VESK_SETUP_WORK_RANGE,
                                      &VESK_SETUP_REST_RANGE};
    const char* names[] = {"Time", "Work", "Rest"};
    for (int i = 0; i < 3; i++) {
        w->items[kItemTime + i] =
            var_item_list_add_timebox(w->list, names[i], ranges[i]->min, ranges[i]->max,
                                      ranges[i]->step, setup_timer_changed, app);
    }
    w->items[kItemCycles] = var_item_list_add_spinbox(
        w->list, "Cycles", nullptr, VESK_SETUP_CYCLES_RANGE.min, VESK_SETUP_CYCLES_RANGE.max,
        VESK_SETUP_CYCLES_RANGE.step, setup_timer_changed, app);
    w->items[kItemAutostart] =
        var_item_list_add_switch(w->list, "Autostart", setup_timer_changed, app);
    w->items[kItemDemo] = var_item_list_add_switch(w->list, "Demo mode", setup_timer_changed, app);
    const VeskTimerConfig& c = w->config;
    const int32_t values[] = {c.mode,
                              (int32_t)c.time_mn,
                              (int32_t)c.work_time_mn,
                              (int32_t)c.rest_time_mn,
                              (int32_t)c.cycle_count,
                              c.enable_autostart,
                              c.enable_demo_mode};
    for (int i = 0; i < 7; i++) var_item_set_value(w->items[i], values[i]);
    vesk_centred_label(w->front, "SETUP");
}

bool setup_timer_event(const SceneManagerEvent* event, void* context) {
    if (event->type == SceneManagerEventTypeBack)
        nav_bar_pop_location(app_of(context)->win.nav_bar);
    return false;
}

void setup_timer_leave(void* context) {
    VeskApp* app = app_of(context);
    SceneWidgets* w = vesk_scene_widgets(app, VeskAppSceneIdSetupTimer);
    // Leaving because the timer service asked must not call back into the service.
    if (!app->show_timer_requested) vesk_timer_set_config(app->vesk_timer, &w->config);
    w->list = nullptr;
    vesk_leave_panes(context, VeskAppSceneIdSetupTimer);
}

void theme_enter(void* context) {
    VeskApp* app = app_of(context);
    SceneWidgets* w = vesk_scene_widgets(app, VeskAppSceneIdSetupTheme);
    vesk_open_panes(app, w);
    vesk_centred_label(w->front, "Not Implemented");
    vesk_centred_label(w->back, "Not Implemented");
}

bool theme_event(const SceneManagerEvent* event, void* context) {
    if (event->type == SceneManagerEventTypeBack)
        nav_bar_pop_location(app_of(context)->win.nav_bar);
    return false;
}

void theme_leave(void* context) {
    vesk_leave_panes(context, VeskAppSceneIdSetupTheme);
}

}  // namespace

extern const Scene vesk_scene_setup = {setup_enter, setup_leave, setup_event, sizeof(SceneWidgets)};
extern const Scene vesk_scene_setup_timer = {setup_timer_enter, setup_timer_leave,
                                             setup_timer_event, sizeof(SceneWidgets)};
extern const Scene vesk_scene_setup_theme = {theme_enter, theme_leave, theme_event,
                                             sizeof(SceneWidgets)};
