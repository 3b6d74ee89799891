// The Setup scenes: the Setup menu, the timer settings list (SetupTimer) and the Theme page.
#include "applications/services/gui/modules/menu.h"
#include "main/vesk/app/vesk_scene_common.h"
#include "main/vesk/vesk_setup_values.h"

namespace {

// Row 0 is TIMER and any other index is THEME. The index is stored so that coming back to Setup
// keeps the row that was chosen.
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
    // The front row shows the mode of the fitted config, which is the same value SetupTimer starts
    // from.
    const VeskTimerConfig shown = vesk_setup_fit_config(&config);
    // Both menus take the same keys and so move together; the back one reports the choice.
    Menu* front = menu_alloc(w->front);
    menu_add_item(front, "Timer", vesk_timer_mode_name(shown.mode),
                  VESK_ASSETS "images/timer_8x8.bin", 0, nullptr, nullptr);
    menu_add_item(front, "Theme", nullptr, VESK_ASSETS "images/theme_8x8.bin", 1, nullptr, nullptr);
    // Both menus start at menu_idx, which keeps the last chosen row until Back resets it to 0.
    menu_set_selected_item_index(front, w->menu_idx);
    // Only the back menu's rows have a callback: vesk_menu_chosen queues the row index, 0 or 1, as
    // a custom event.
    Menu* menu = menu_alloc(w->back);
    menu_add_item(menu, "TIMER", "", VESK_ASSETS "images/timer_12x12.bin", 0, vesk_menu_chosen,
                  app);
    menu_add_item(menu, "THEME", "", VESK_ASSETS "images/theme_12x12.bin", 1, vesk_menu_chosen,
                  app);
    menu_set_selected_item_index(menu, w->menu_idx);
}

bool setup_event(const SceneManagerEvent* event, void* context) {
    VeskApp* app = app_of(context);
    // Custom events 0 and 1 are those rows. Larger custom values fall through and are not handled.
    if (event->type == SceneManagerEventTypeCustom && event->event <= 1) {
        setup_selected(app, event->event);
        return true;
    }
    if (event->type != SceneManagerEventTypeBack) return false;
    // The reset means the next entry from Start opens on Timer. Back then pops the "SETUP"
    // location pushed by start_selected and is not consumed, so the scene manager leaves Setup.
    vesk_scene_widgets(app, VeskAppSceneIdSetup)->menu_idx = 0;
    nav_bar_pop_location(app->win.nav_bar);
    return false;
}

void setup_leave(void* context) {
    vesk_leave_panes(context, VeskAppSceneIdSetup);
}

// This is the order of the rows in both lists, and of the indexes into items and back_items.
enum { kItemMode, kItemTime, kItemWork, kItemRest, kItemCycles, kItemAutostart, kItemDemo };
constexpr int kItemCount = 7;

// SetupTimer's data: the front list (panes.list, panes.items), which changes the working copy
// (panes.config), and the back list's items, which follow the same keys.
struct SetupTimerScene {
    SceneWidgets panes;  // first: the common helpers read the scene data as SceneWidgets
    VarItem* back_items[kItemCount];
};
// A change to the items array length without kItemCount, or the reverse, fails to compile.
static_assert(kItemCount == sizeof(SceneWidgets::items) / sizeof(VarItem*));

// The cast is valid only because panes is the first member of SetupTimerScene.
SetupTimerScene* setup_timer_data(VeskApp* app) {
    return reinterpret_cast<SetupTimerScene*>(vesk_scene_widgets(app, VeskAppSceneIdSetupTimer));
}

// Items shown by mode: Infinite none of Time, Work, Rest, Cycles and Autostart; Simple only Time;
// Interval Work, Rest, Cycles and Autostart. Mode and Demo mode always.
void show_items_of_mode(VarItem* const* items, VeskTimerMode mode) {
    var_item_set_visible(items[kItemTime], mode == VeskTimerModeSimple);
    // Time and these four rows are the only ones hidden; Mode and Demo mode keep their visibility.
    for (int i : {kItemWork, kItemRest, kItemCycles, kItemAutostart})
        var_item_set_visible(items[i], mode == VeskTimerModeInterval);
}

// The front list's change callback (GUI thread, lock held).
void setup_timer_changed(VarItem*, void* context) {
    // Every change rereads all seven rows, not just the changed one, so rows hidden for the mode
    // still copy their values into the config.
    SetupTimerScene* s = setup_timer_data(app_of(context));
    VarItem* const* items = s->panes.items;
    VeskTimerConfig& c = s->panes.config;
    const auto mode = static_cast<VeskTimerMode>(var_item_get_value(items[kItemMode]));
    // Visibility is updated only when the mode changes, and on both lists so the back list stays
    // in step.
    if (mode != c.mode) {
        show_items_of_mode(items, mode);
        show_items_of_mode(s->back_items, mode);
    }
    c.mode = mode;
    c.time_mn = var_item_get_value(items[kItemTime]);
    c.work_time_mn = var_item_get_value(items[kItemWork]);
    c.rest_time_mn = var_item_get_value(items[kItemRest]);
    c.cycle_count = var_item_get_value(items[kItemCycles]);
    c.enable_autostart = var_item_get_value(items[kItemAutostart]) != 0;
    c.enable_demo_mode = var_item_get_value(items[kItemDemo]) != 0;
}

// The list Mode, Time, Work, Rest, Cycles, Autostart, Demo mode set to `c`, items of other modes
// hidden; `callback` null for a list that only follows the keys.
VarItemList* setup_timer_list(Widget* parent, const VeskTimerConfig& c, VarItem** items,
                              VarItemChangeCallback callback, void* context) {
    VarItemList* list = var_item_list_alloc(parent);
    // The selector's value is a VeskTimerMode used as an index into the mode names, which have
    // VeskTimerModeMax entries.
    items[kItemMode] = var_item_list_add_selector(
        list, "Mode", nullptr, vesk_timer_get_mode_names(), VeskTimerModeMax, callback, context);
    const VeskSetupRange* ranges[] = {&VESK_SETUP_TIME_RANGE, &VESK_SETUP_WORK_RANGE,
                                      &VESK_SETUP_REST_RANGE};
    const char* names[] = {"Time", "Work", "Rest"};
    // Time, Work and Rest are consecutive in the enum (kItemTime + 0, 1, 2), so one loop adds them
    // with ranges and names in that order.
    for (int i = 0; i < 3; i++) {
        items[kItemTime + i] = var_item_list_add_timebox(
            list, names[i], ranges[i]->min, ranges[i]->max, ranges[i]->step, callback, context);
    }
    items[kItemCycles] = var_item_list_add_spinbox(
        list, "Cycles", nullptr, VESK_SETUP_CYCLES_RANGE.min, VESK_SETUP_CYCLES_RANGE.max,
        VESK_SETUP_CYCLES_RANGE.step, callback, context);
    items[kItemAutostart] = var_item_list_add_switch(list, "Autostart", callback, context);
    items[kItemDemo] = var_item_list_add_switch(list, "Demo mode", callback, context);
    // The values are listed in enum order, and the two switches take 0 or 1 from the bools.
    const int32_t values[kItemCount] = {c.mode,
                                        (int32_t)c.time_mn,
                                        (int32_t)c.work_time_mn,
                                        (int32_t)c.rest_time_mn,
                                        (int32_t)c.cycle_count,
                                        c.enable_autostart,
                                        c.enable_demo_mode};
    // The values are set only once every row exists.
    for (int i = 0; i < kItemCount; i++) var_item_set_value(items[i], values[i]);
    show_items_of_mode(items, c.mode);
    return list;
}

void setup_timer_enter(void* context) {
    VeskApp* app = app_of(context);
    SetupTimerScene* s = setup_timer_data(app);
    vesk_open_panes(app, &s->panes);
    VeskTimerConfig config;
    vesk_timer_get_config(app->vesk_timer, &config);
    // This is the working copy: every list change writes here, and the timer receives it only in
    // setup_timer_leave.
    s->panes.config = vesk_setup_fit_config(&config);
    s->panes.list =
        setup_timer_list(s->panes.front, s->panes.config, s->panes.items, setup_timer_changed, app);
    VarItemList* back =
        setup_timer_list(s->panes.back, s->panes.config, s->back_items, nullptr, nullptr);
    // The back list is sized to fill the whole 160 x 58 back pane.
    widget_set_size(var_item_list_get_base(back), 160, 58);
}

bool setup_timer_event(const SceneManagerEvent* event, void* context) {
    // Pops the "TIMER" location pushed by setup_selected; Back is not consumed.
    if (event->type == SceneManagerEventTypeBack)
        nav_bar_pop_location(app_of(context)->win.nav_bar);
    return false;
}

void setup_timer_leave(void* context) {
    VeskApp* app = app_of(context);
    SetupTimerScene* s = setup_timer_data(app);
    // Leaving because the timer service asked must not call back into the service.
    if (!app->show_timer_requested) vesk_timer_set_config(app->vesk_timer, &s->panes.config);
    vesk_leave_panes(context, VeskAppSceneIdSetupTimer);
    *s = SetupTimerScene{};
}

void theme_enter(void* context) {
    VeskApp* app = app_of(context);
    SceneWidgets* w = vesk_scene_widgets(app, VeskAppSceneIdSetupTheme);
    vesk_open_panes(app, w);
    // The page has no settings, only the same centred label on both panes.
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
                                             setup_timer_event, sizeof(SetupTimerScene)};
extern const Scene vesk_scene_setup_theme = {theme_enter, theme_leave, theme_event,
                                             sizeof(SceneWidgets)};
