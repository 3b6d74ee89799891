// The Vesk app's scenes other than Timer: Start, Overview, Progress, Next, Setup, SetupTimer,
// SetupTheme and ShowTimer, and the scene table.
#include <cstdio>

#include "applications/services/gui/modules/anim_image.h"
#include "applications/services/gui/modules/menu.h"
#include "applications/services/gui/modules/var_item_list.h"
#include "main/vesk/app/vesk_app_i.h"
#include "main/vesk/vesk_setup_values.h"
#include "mirt/core/check.h"
#include "mirt/core/log.h"

extern const Scene vesk_scene_timer;

namespace {

VeskApp* app_of(void* context) {
    return static_cast<VeskApp*>(context);
}

// Widgets a scene shows: freed together when it is left.
typedef struct {
    Widget* front;
    Widget* back;
    VarItemList* list;  // SetupTimer only
    VeskTimerConfig config;
    VarItem* items[7];
    uint32_t menu_idx;
} SceneWidgets;

SceneWidgets* widgets(VeskApp* app, VeskAppSceneId id) {
    return static_cast<SceneWidgets*>(scene_manager_get_scene_data(app->loop.scene_manager, id));
}

void open_panes(VeskApp* app, SceneWidgets* w) {
    w->front = widget_alloc(app->win.front_window);
    widget_set_size(w->front, 72, 16);
    w->back = widget_alloc(app->win.back_window);
    widget_set_size(w->back, 160, 58);
}

void close_panes(SceneWidgets* w) {
    widget_free(w->front);
    widget_free(w->back);
    w->front = w->back = nullptr;
}

Label* centred_label(Widget* parent, const char* text) {
    Label* label = label_alloc(parent);
    label_set_text(label, text);
    label_set_text_color(label, color_hex_to_rgb(0xFFFFFF));
    widget_set_align(label_get_base(label), AlignCenter);
    return label;
}

void leave_panes(void* context, VeskAppSceneId id) {
    VeskApp* app = app_of(context);
    vesk_run_later_cancel(app);
    close_panes(widgets(app, id));
}

// Start --------------------------------------------------------------------------------------

// Menu rows run in the GUI thread: the choice goes to the app's loop as custom event 0 or 1.
void menu_chosen(void* context, uint32_t index) {
    vesk_queue_custom_event(app_of(context), index);
}

void start_selected(VeskApp* app, uint32_t index) {
    if (index == 0) {
        widget_set_visible(nav_bar_get_base(app->win.nav_bar), false);
        vesk_timer_card_show(&app->win.card, true, false, false);
        VeskTimerConfig config;
        vesk_timer_get_config(app->vesk_timer, &config);
        scene_manager_next_scene(app->loop.scene_manager, config.mode == VeskTimerModeInterval
                                                              ? VeskAppSceneIdOverview
                                                              : VeskAppSceneIdTimer);
    } else {
        nav_bar_push_location(app->win.nav_bar, "SETUP");
        scene_manager_next_scene(app->loop.scene_manager, VeskAppSceneIdSetup);
    }
}

void start_enter(void* context) {
    VeskApp* app = app_of(context);
    SceneWidgets* w = widgets(app, VeskAppSceneIdStart);
    open_panes(app, w);
    static const VeskStartAssets kAssets = {VESK_ASSETS "animations/start_logo_41x16.anim",
                                            VESK_ASSETS "animations/start_menu_31x16.anim",
                                            VESK_ASSETS "images/start_12x12.bin",
                                            VESK_ASSETS "images/setup_12x12.bin"};
    vesk_windows_show_start(&app->win, w->front, w->back, &kAssets, menu_chosen, app);
}

bool start_event(const SceneManagerEvent* event, void* context) {
    VeskApp* app = app_of(context);
    if (event->type == SceneManagerEventTypeBack) return true;  // left only by switch or timer
    if (event->event <= 1) {
        start_selected(app, event->event);
        return true;
    }
    return event->event == VeskCustomEventReturnToStart;
}

void start_leave(void* context) {
    leave_panes(context, VeskAppSceneIdStart);
}

// A short Start press on Overview and Progress moves on at once.
bool start_short_input(const InputEvent* event, void* context) {
    if (event->key != InputKeyStart || event->type != InputTypeShort) return false;
    vesk_queue_custom_event(app_of(context), VeskCustomEventStartShortPressed);
    return true;
}

void add_start_short_input(VeskApp* app) {
    gui_layer_add_input_callback(gui_get_layer(app->loop.gui, GuiLayerIdMain), start_short_input,
                                 app);
}

void remove_start_short_input(VeskApp* app) {
    gui_layer_remove_input_callback(gui_get_layer(app->loop.gui, GuiLayerIdMain),
                                    start_short_input);
}

// Overview -----------------------------------------------------------------------------------

void overview_done(void* context) {
    scene_manager_next_scene(app_of(context)->loop.scene_manager, VeskAppSceneIdTimer);
}

void overview_enter(void* context) {
    VeskApp* app = app_of(context);
    SceneWidgets* w = widgets(app, VeskAppSceneIdOverview);
    open_panes(app, w);
    VeskTimerConfig config;
    vesk_timer_get_config(app->vesk_timer, &config);
    Label* label = centred_label(w->front, "");
    label_set_text_font_size(label, LabelFontSizeSmall);
    label_set_text_fmt(label, "WORK %lum REST %lum", (unsigned long)config.work_time_mn,
                       (unsigned long)config.rest_time_mn);
    vesk_run_later(app, overview_done, 2250);
    add_start_short_input(app);
}

bool overview_event(const SceneManagerEvent* event, void* context) {
    VeskApp* app = app_of(context);
    if (event->type != SceneManagerEventTypeCustom) return false;
    if (event->event == VeskCustomEventStartShortPressed) {
        vesk_run_later_cancel(app);
        overview_done(app);
        return true;
    }
    if (event->event == VeskCustomEventReturnToStart) {
        vesk_return_to_start_or_leave(app);
        return true;
    }
    return false;
}

void overview_leave(void* context) {
    remove_start_short_input(app_of(context));
    leave_panes(context, VeskAppSceneIdOverview);
}

// Progress and Next --------------------------------------------------------------------------

void to_next(void* context) {
    scene_manager_next_scene(app_of(context)->loop.scene_manager, VeskAppSceneIdNext);
}

void progress_enter(void* context) {
    VeskApp* app = app_of(context);
    SceneWidgets* w = widgets(app, VeskAppSceneIdProgress);
    open_panes(app, w);
    const VeskTimerState due = vesk_timer_get_state(app->vesk_timer);
    if (due == VeskTimerStateWork) {
        centred_label(w->front, "REST DONE");
        vesk_set_status_lights(app, VeskStatusLightsTypeRest);
        vesk_run_later(app, to_next, 1500);
    } else {
        VeskTimerCycles cycles;
        vesk_timer_get_cycles(app->vesk_timer, &cycles);
        Label* label = centred_label(w->front, "");
        label_set_text_fmt(label, "DONE %lu/%lu", (unsigned long)cycles.done_count,
                           (unsigned long)cycles.total_count);
        vesk_set_status_lights(app, VeskStatusLightsTypeWork);
        vesk_run_later(app, to_next, 4000);
    }
    add_start_short_input(app);
}

bool progress_event(const SceneManagerEvent* event, void* context) {
    VeskApp* app = app_of(context);
    if (event->type == SceneManagerEventTypeBack) {
        vesk_timer_stop(app->vesk_timer);
        vesk_return_to_start_or_leave(app);
        return true;
    }
    if (event->event == VeskCustomEventStartShortPressed) {
        vesk_run_later_cancel(app);
        to_next(app);
        return true;
    }
    return false;
}

void progress_leave(void* context) {
    remove_start_short_input(app_of(context));
    vesk_set_status_lights(app_of(context), VeskStatusLightsTypeOff);
    leave_panes(context, VeskAppSceneIdProgress);
}

bool next_input(const InputEvent* event, void* context) {
    if (event->key != InputKeyStart) return false;
    if (event->type == InputTypeRelease) {
        vesk_queue_custom_event(app_of(context), VeskCustomEventStartReleased);
    }
    return event->type == InputTypePress || event->type == InputTypeRelease;
}

void next_enter(void* context) {
    VeskApp* app = app_of(context);
    SceneWidgets* w = widgets(app, VeskAppSceneIdNext);
    open_panes(app, w);
    const VeskTimerState due = vesk_timer_get_state(app->vesk_timer);
    static const char* const kFiles[VeskTimerStateMax] = {
        VESK_ASSETS "animations/finish_waiting_72x16.anim",
        VESK_ASSETS "animations/vesk_waiting_72x16.anim",
        VESK_ASSETS "animations/rest_waiting_72x16.anim",
    };
    AnimImage* anim = anim_image_alloc(w->front);
    if (anim_image_set_source(anim, kFiles[due])) anim_image_set_range(anim, 0, 179, true, false);
    if (due == VeskTimerStateIdle) vesk_play_sound(app, VESK_ASSETS "sounds/session_completed.snd");
    w->menu_idx = due;
    MIRT_LOG_I("VeskApp", "Waiting for Start, next: %s", vesk_timer_state_name(due));
    gui_layer_add_input_callback(gui_get_layer(app->loop.gui, GuiLayerIdMain), next_input, app);
}

bool next_event(const SceneManagerEvent* event, void* context) {
    VeskApp* app = app_of(context);
    SceneWidgets* w = widgets(app, VeskAppSceneIdNext);
    if (event->type == SceneManagerEventTypeBack) {
        vesk_timer_stop(app->vesk_timer);
        vesk_return_to_start_or_leave(app);
        return true;
    }
    if (event->event != VeskCustomEventStartReleased) return false;
    if (w->menu_idx == VeskTimerStateIdle) {
        // In timer mode there is no Start scene: the finished screen stays until Back.
        scene_manager_search_and_switch_to_previous_scene(app->loop.scene_manager,
                                                          VeskAppSceneIdStart);
    } else {
        scene_manager_search_and_switch_to_previous_scene(app->loop.scene_manager,
                                                          VeskAppSceneIdTimer);
    }
    return true;
}

void next_leave(void* context) {
    VeskApp* app = app_of(context);
    gui_layer_remove_input_callback(gui_get_layer(app->loop.gui, GuiLayerIdMain), next_input);
    leave_panes(context, VeskAppSceneIdNext);
}

// Setup, SetupTimer, SetupTheme --------------------------------------------------------------

void setup_selected(VeskApp* app, uint32_t index) {
    widgets(app, VeskAppSceneIdSetup)->menu_idx = index;
    nav_bar_push_location(app->win.nav_bar, index == 0 ? "TIMER" : "THEME");
    scene_manager_next_scene(app->loop.scene_manager,
                             index == 0 ? VeskAppSceneIdSetupTimer : VeskAppSceneIdSetupTheme);
}

void setup_enter(void* context) {
    VeskApp* app = app_of(context);
    SceneWidgets* w = widgets(app, VeskAppSceneIdSetup);
    open_panes(app, w);
    VeskTimerConfig config;
    vesk_timer_get_config(app->vesk_timer, &config);
    const VeskTimerConfig shown = vesk_setup_fit_config(&config);
    Label* front = centred_label(w->front, "");
    label_set_text_fmt(front, "Timer: %s", vesk_timer_mode_name(shown.mode));
    Menu* menu = menu_alloc(w->back);
    menu_add_item(menu, "TIMER", "", VESK_ASSETS "images/timer_12x12.bin", 0, menu_chosen, app);
    menu_add_item(menu, "THEME", "", VESK_ASSETS "images/theme_12x12.bin", 1, menu_chosen, app);
    menu_set_selected_item_index(menu, w->menu_idx);
}

bool setup_event(const SceneManagerEvent* event, void* context) {
    VeskApp* app = app_of(context);
    if (event->type == SceneManagerEventTypeCustom && event->event <= 1) {
        setup_selected(app, event->event);
        return true;
    }
    if (event->type != SceneManagerEventTypeBack) return false;
    widgets(app, VeskAppSceneIdSetup)->menu_idx = 0;
    nav_bar_pop_location(app->win.nav_bar);
    return false;
}

void setup_leave(void* context) {
    leave_panes(context, VeskAppSceneIdSetup);
}

enum { kItemMode, kItemTime, kItemWork, kItemRest, kItemCycles, kItemAutostart, kItemDemo };

void setup_timer_changed(VarItem*, void* context) {
    VeskApp* app = app_of(context);
    SceneWidgets* w = widgets(app, VeskAppSceneIdSetupTimer);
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
    SceneWidgets* w = widgets(app, VeskAppSceneIdSetupTimer);
    open_panes(app, w);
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
    centred_label(w->front, "SETUP");
}

bool setup_timer_event(const SceneManagerEvent* event, void* context) {
    if (event->type == SceneManagerEventTypeBack)
        nav_bar_pop_location(app_of(context)->win.nav_bar);
    return false;
}

void setup_timer_leave(void* context) {
    VeskApp* app = app_of(context);
    SceneWidgets* w = widgets(app, VeskAppSceneIdSetupTimer);
    // Leaving because the timer service asked must not call back into the service.
    if (!app->show_timer_requested) vesk_timer_set_config(app->vesk_timer, &w->config);
    w->list = nullptr;
    leave_panes(context, VeskAppSceneIdSetupTimer);
}

void theme_enter(void* context) {
    VeskApp* app = app_of(context);
    SceneWidgets* w = widgets(app, VeskAppSceneIdSetupTheme);
    open_panes(app, w);
    centred_label(w->front, "Not Implemented");
    centred_label(w->back, "Not Implemented");
}

bool theme_event(const SceneManagerEvent* event, void* context) {
    if (event->type == SceneManagerEventTypeBack)
        nav_bar_pop_location(app_of(context)->win.nav_bar);
    return false;
}

void theme_leave(void* context) {
    leave_panes(context, VeskAppSceneIdSetupTheme);
}

// ShowTimer ----------------------------------------------------------------------------------

void show_timer_enter(void* context) {
    VeskApp* app = app_of(context);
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

const Scene kStart = {start_enter, start_leave, start_event, sizeof(SceneWidgets)};
const Scene kOverview = {overview_enter, overview_leave, overview_event, sizeof(SceneWidgets)};
const Scene kNext = {next_enter, next_leave, next_event, sizeof(SceneWidgets)};
const Scene kProgress = {progress_enter, progress_leave, progress_event, sizeof(SceneWidgets)};
const Scene kSetup = {setup_enter, setup_leave, setup_event, sizeof(SceneWidgets)};
const Scene kSetupTimer = {setup_timer_enter, setup_timer_leave, setup_timer_event,
                           sizeof(SceneWidgets)};
const Scene kSetupTheme = {theme_enter, theme_leave, theme_event, sizeof(SceneWidgets)};
const Scene kShowTimer = {show_timer_enter, no_exit, no_event, 0};

}  // namespace

const Scene* const vesk_scenes[VeskAppSceneIdCount] = {
    &kStart, &kOverview,   &vesk_scene_timer, &kNext,      &kProgress,
    &kSetup, &kSetupTimer, &kSetupTheme,      &kShowTimer,
};
