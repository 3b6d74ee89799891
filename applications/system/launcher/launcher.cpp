/*
 * Drives a two-scene launcher on the calling thread: a start scene with title cards and a periodic
 * background animation, and a main scene with a menu on each display. The GUI thread copies short
 * Back, Ok and Start into a message queue. The application's event loop drains that queue and
 * steers the scene manager, whose enter and exit handlers build and free each scene's widgets. A
 * signal from another thread either stops the loop or sets a custom event that plays the icon's
 * leave frames on the loop thread. All widget changes happen under gui_lock.
 */
#include "launcher.h"

#include <cstring>

#include "applications/services/desktop/desktop.h"
#include "applications/services/gui/gui.h"
#include "applications/services/gui/modules/anim_title_card.h"
#include "applications/services/gui/modules/flex_layout.h"
#include "applications/services/gui/modules/menu.h"
#include "applications/services/gui/modules/nav_bar.h"
#include "applications/services/gui/modules/scene_manager.h"
#include "applications/services/gui/modules/title_card.h"
#include "mirt/core/check.h"
#include "mirt/core/event_loop.h"
#include "mirt/core/event_loop_timer.h"
#include "mirt/core/log.h"
#include "mirt/core/memmgr.h"
#include "mirt/core/message_queue.h"
#include "mirt/core/record.h"
#include "mirt/core/thread.h"

namespace {

constexpr const char* kTag = "Launcher";
constexpr uint32_t kNavBarHeight = 16;
// The background animation first runs 1000 ms after the start scene is entered and then every 5000
// ms, because on_wave_timer rearms the one-shot timer.
constexpr uint32_t kWaveFirstMs = 1000;
constexpr uint32_t kWavePeriodMs = 5000;
// Bit in the event loop's custom-event mask: on_signal sets it for signal 1, and on_custom_event
// hands it to the scene manager.
constexpr uint32_t kCustomEventExit = 1u << 0;  // custom signal 1: play the leave animation

// Scene ids index kScenes, so the two orders must agree.
typedef enum : uint32_t {
    LauncherSceneStart = 0,
    LauncherSceneMain = 1,
    LauncherSceneCount
} LauncherScene;

// The icon's frames for each way of showing the start scene.
typedef enum : uint8_t {
    SettingsSceneStartInOutAnimTypeNone = 0,
    SettingsSceneStartInOutAnimTypeEnter = 1,
    SettingsSceneStartInOutAnimTypeExit = 2,
} SettingsSceneStartInOutAnimType;

typedef struct {
    uint32_t icon_start;
    uint32_t icon_stop;
} SettingsSceneStartInOutAnimInfo;

// Indexed by SettingsSceneStartInOutAnimType. Enter plays frames 0 to 59, None goes straight to
// frame 59 where Enter ends, and Exit plays 60 to 67.
constexpr SettingsSceneStartInOutAnimInfo kInOutAnims[] = {{59, 59}, {0, 59}, {60, 67}};

// Shared by every callback through the context pointer. The cards exist only while the start scene
// is shown, and the menus only while the main scene is shown; each is set to null on that scene's
// exit.
struct Launcher {
    const LauncherLook* look;
    const LauncherItem* items;
    uint32_t item_count;
    Gui* gui;
    Desktop* desktop;
    MirtEventLoop* event_loop;
    MirtMessageQueue* input_queue;  // InputEvent: short Back, Ok and Start
    MirtEventLoopTimer* wave_timer;
    SceneManager* scene_manager;
    Widget* front_window;
    FlexLayout* back_container;
    NavBar* nav_bar;
    Widget* back_window;
    // Start scene
    AnimTitleCard* front_card;
    TitleCard* back_card;
    // Once true, entering the start scene shows the icon's end frame instead of replaying the
    // enter frames.
    bool entered_once;
    // Main scene
    Menu* front_menu;
    Menu* back_menu;
    // Row to focus when the main scene is entered; on_item and main_exit keep it current across
    // scene switches.
    uint32_t selected;
};

void play_icon(Launcher* launcher, SettingsSceneStartInOutAnimType type) {
    const SettingsSceneStartInOutAnimInfo& info = kInOutAnims[type];
    anim_title_card_run_icon_anim(launcher->front_card, info.icon_start, info.icon_stop);
}

// Runs on the loop thread. The null check skips a tick that finds no start card, and rearming the
// one-shot timer here gives the 5000 ms period.
void on_wave_timer(void* context) {
    auto* launcher = static_cast<Launcher*>(context);
    gui_lock(launcher->gui);
    if (launcher->front_card) anim_title_card_run_background_anim(launcher->front_card);
    gui_unlock(launcher->gui);
    mirt_event_loop_timer_start(launcher->wave_timer, kWavePeriodMs);
}

void start_enter(void* context) {
    auto* launcher = static_cast<Launcher*>(context);
    gui_lock(launcher->gui);
    widget_set_visible(nav_bar_get_base(launcher->nav_bar), false);
    launcher->front_card = anim_title_card_alloc(launcher->front_window);
    anim_title_card_set_title(launcher->front_card, launcher->look->title);
    anim_title_card_set_icon(launcher->front_card, launcher->look->front_anim);
    play_icon(launcher, launcher->entered_once ? SettingsSceneStartInOutAnimTypeNone
                                               : SettingsSceneStartInOutAnimTypeEnter);
    launcher->back_card = title_card_alloc(launcher->back_window);
    title_card_set_title(launcher->back_card, launcher->look->title);
    title_card_set_icon(launcher->back_card, launcher->look->back_image);
    gui_unlock(launcher->gui);
    launcher->entered_once = true;
    mirt_event_loop_timer_start(launcher->wave_timer, kWaveFirstMs);
}

void start_exit(void* context) {
    auto* launcher = static_cast<Launcher*>(context);
    mirt_event_loop_timer_stop(launcher->wave_timer);
    gui_lock(launcher->gui);
    anim_title_card_free(launcher->front_card);
    title_card_free(launcher->back_card);
    launcher->front_card = nullptr;
    launcher->back_card = nullptr;
    widget_set_visible(nav_bar_get_base(launcher->nav_bar), true);
    gui_unlock(launcher->gui);
}

bool start_event(const SceneManagerEvent* event, void* context) {
    auto* launcher = static_cast<Launcher*>(context);
    if (event->type == SceneManagerEventTypeBack) return true;  // nothing to go back to
    // The exit custom event only plays frames 60 to 67; the scene and the loop keep running until
    // the exit signal stops the loop.
    if (event->type == SceneManagerEventTypeCustom && event->event == kCustomEventExit) {
        gui_lock(launcher->gui);
        play_icon(launcher, SettingsSceneStartInOutAnimTypeExit);
        gui_unlock(launcher->gui);
        return true;
    }
    return false;
}

// GUI thread: a row of the front menu was chosen.
void on_item(void* context, uint32_t index) {
    auto* launcher = static_cast<Launcher*>(context);
    mirt_check(index < launcher->item_count);
    launcher->selected = index;
    // A false result is logged as a busy desktop, and the launcher stays on the same scene.
    if (!desktop_replace_current_app(launcher->desktop, launcher->items[index].app, nullptr)) {
        MIRT_LOG_W(kTag, "Desktop busy, %s not started", launcher->items[index].app);
    }
}

void main_enter(void* context) {
    auto* launcher = static_cast<Launcher*>(context);
    gui_lock(launcher->gui);
    launcher->front_menu = menu_alloc(launcher->front_window);
    launcher->back_menu = menu_alloc(launcher->back_window);
    // Both menus get the same rows with the same index i. Only the front rows carry on_item, so
    // the back menu is a mirror.
    for (uint32_t i = 0; i < launcher->item_count; i++) {
        const LauncherItem& item = launcher->items[i];
        menu_add_item(launcher->front_menu, item.front_label, item.sub_label, item.front_icon, i,
                      on_item, launcher);
        menu_add_item(launcher->back_menu, item.back_label, item.sub_label, item.back_icon, i,
                      nullptr, nullptr);
    }
    if (launcher->selected < launcher->item_count) {
        menu_set_selected_item_index(launcher->front_menu, launcher->selected);
        menu_set_selected_item_index(launcher->back_menu, launcher->selected);
    }
    gui_unlock(launcher->gui);
}

void main_exit(void* context) {
    auto* launcher = static_cast<Launcher*>(context);
    gui_lock(launcher->gui);
    // Read from the front menu before it is freed; the back menu mirrors it.
    launcher->selected = menu_get_selected_item_index(launcher->front_menu);
    menu_free(launcher->front_menu);
    menu_free(launcher->back_menu);
    launcher->front_menu = nullptr;
    launcher->back_menu = nullptr;
    gui_unlock(launcher->gui);
}

bool main_event(const SceneManagerEvent* event, void* context) {
    auto* launcher = static_cast<Launcher*>(context);
    if (event->type != SceneManagerEventTypeBack) return false;
    // Back to the start scene, also when the main scene came first.
    if (!scene_manager_search_and_switch_to_previous_scene(launcher->scene_manager,
                                                           LauncherSceneStart)) {
        scene_manager_replace_current_scene(launcher->scene_manager, LauncherSceneStart);
    }
    return true;
}

const Scene kStartScene = {start_enter, start_exit, start_event, 0};
const Scene kMainScene = {main_enter, main_exit, main_event, 0};
const Scene* const kScenes[LauncherSceneCount] = {&kStartScene, &kMainScene};

// GUI thread: what the widgets left. Short Back, Ok and Start go to the application's thread.
bool on_main_layer_input(const InputEvent* event, void* context) {
    auto* launcher = static_cast<Launcher*>(context);
    if (event->type != InputTypeShort) return false;
    if (event->key != InputKeyBack && event->key != InputKeyOk && event->key != InputKeyStart) {
        return false;
    }
    // The event is copied into the 8-slot queue. Waiting forever blocks the GUI thread while the
    // queue is full, and any other status fails the check.
    mirt_check(mirt_message_queue_put(launcher->input_queue, event, MirtWaitForever) ==
               MirtStatusOk);
    return true;
}

void on_input_queue(MirtEventLoopObject*, void* context) {
    auto* launcher = static_cast<Launcher*>(context);
    InputEvent event;
    while (mirt_message_queue_get(launcher->input_queue, &event, 0) == MirtStatusOk) {
        if (event.key == InputKeyBack) {
            // Back goes to the current scene's handler: start_event keeps the start scene, and
            // main_event returns to it.
            scene_manager_handle_back_event(launcher->scene_manager);
        } else if (scene_manager_get_current_scene_id(launcher->scene_manager) ==
                   LauncherSceneStart) {
            // Ok and Start open the main scene only from the start scene; in the main scene they
            // do nothing here.
            scene_manager_next_scene(launcher->scene_manager, LauncherSceneMain);
        }
    }
}

void on_custom_event(uint32_t events, void* context) {
    auto* launcher = static_cast<Launcher*>(context);
    if (events & kCustomEventExit) {
        scene_manager_handle_custom_event(launcher->scene_manager, kCustomEventExit);
    }
}

// Application thread's signal handler (runs in the caller's thread, the loader's).
bool on_signal(uint32_t signal, void*, void* context) {
    auto* launcher = static_cast<Launcher*>(context);
    if (signal == MirtThreadSignalExit) {
        mirt_event_loop_stop(launcher->event_loop);
        return true;
    }
    if (signal == 1) {
        mirt_event_loop_set_custom_event(launcher->event_loop, kCustomEventExit);
        return true;
    }
    return false;
}

// The caller holds the GUI lock. The front display gets a full-size window. The back display gets
// a full-size column with the 16-high nav bar on top and back_window below it; its grow weight of
// 1 gives it the rest of the column's height.
void build_windows(Launcher* launcher) {
    Gui* gui = launcher->gui;
    GuiLayer* main = gui_get_layer(gui, GuiLayerIdMain);
    launcher->front_window = widget_alloc(gui_layer_get_root_widget(main, GuiDisplayIdFront));
    widget_set_size(launcher->front_window, ui_pct(100), ui_pct(100));
    launcher->back_container =
        flex_layout_alloc(gui_layer_get_root_widget(main, GuiDisplayIdBack), FlexLayoutTypeColumn);
    Widget* column = flex_layout_get_base(launcher->back_container);
    widget_set_size(column, ui_pct(100), ui_pct(100));
    launcher->nav_bar = nav_bar_alloc(column);
    Widget* bar = nav_bar_get_base(launcher->nav_bar);
    widget_set_height(bar, kNavBarHeight);
    widget_set_padding(bar, 2, 2, 0, 0);
    nav_bar_set_header_image(launcher->nav_bar, launcher->look->nav_image);
    nav_bar_set_header_text(launcher->nav_bar, launcher->look->nav_text);
    launcher->back_window = widget_alloc(column);
    widget_set_width(launcher->back_window, ui_pct(100));
    flex_layout_set_child_widget_grow(launcher->back_container, launcher->back_window, 1);
}

}  // namespace

int32_t launcher_run(const LauncherLook* look, const LauncherItem* items, uint32_t item_count,
                     const char* preselect) {
    // look is required; items may be null only with a zero count.
    mirt_check(look && (items || item_count == 0));
    auto* launcher = static_cast<Launcher*>(mirt_malloc(sizeof(Launcher)));
    launcher->look = look;
    launcher->items = items;
    launcher->item_count = item_count;
    launcher->selected = 0;
    bool straight_to_main = false;
    // A null or empty preselect means the start scene comes first. Otherwise the main scene comes
    // first even without a match. For example, "clock" with the apps menu's single row focuses row
    // 0, and an unknown appid also leaves row 0. With duplicate appids, the last match wins.
    if (preselect && preselect[0]) {
        straight_to_main = true;
        for (uint32_t i = 0; i < item_count; i++) {
            if (strcmp(items[i].app, preselect) == 0) launcher->selected = i;
        }
    }
    launcher->gui = static_cast<Gui*>(mirt_record_open(GUI_RECORD));
    launcher->desktop = static_cast<Desktop*>(mirt_record_open(RECORD_DESKTOP));
    launcher->event_loop = mirt_event_loop_alloc();
    launcher->input_queue = mirt_message_queue_alloc(8, sizeof(InputEvent));
    // A one-shot timer on this loop, so on_wave_timer runs on the loop thread.
    launcher->wave_timer = mirt_event_loop_timer_alloc(launcher->event_loop, on_wave_timer,
                                                       MirtEventLoopTimerTypeOnce, launcher);
    launcher->scene_manager = scene_manager_alloc(kScenes, LauncherSceneCount, launcher);

    gui_lock(launcher->gui);
    gui_layer_add_input_callback(gui_get_layer(launcher->gui, GuiLayerIdMain), on_main_layer_input,
                                 launcher);
    build_windows(launcher);
    gui_unlock(launcher->gui);

    mirt_event_loop_subscribe_message_queue(launcher->event_loop, launcher->input_queue,
                                            MirtEventLoopEventIn, on_input_queue, launcher);
    mirt_event_loop_set_custom_event_callback(launcher->event_loop, on_custom_event, launcher);
    // Going back from a first main scene then shows the icon's end frame rather than the enter
    // frames.
    if (straight_to_main) launcher->entered_once = true;
    scene_manager_next_scene(launcher->scene_manager,
                             straight_to_main ? LauncherSceneMain : LauncherSceneStart);
    MirtThread* self = mirt_thread_get_current();
    mirt_thread_set_signal_callback(self, on_signal, launcher);
    mirt_event_loop_run(launcher->event_loop);
    mirt_thread_set_signal_callback(self, nullptr, nullptr);

    // Teardown runs roughly in reverse. The input callback is removed before the queue it writes
    // to is freed, and the queue is unsubscribed and the timer freed before their event loop.
    scene_manager_free(launcher->scene_manager);
    gui_lock(launcher->gui);
    gui_layer_remove_input_callback(gui_get_layer(launcher->gui, GuiLayerIdMain),
                                    on_main_layer_input);
    nav_bar_free(launcher->nav_bar);
    widget_free(launcher->back_window);
    flex_layout_free(launcher->back_container);
    widget_free(launcher->front_window);
    gui_unlock(launcher->gui);
    mirt_event_loop_unsubscribe(launcher->event_loop, launcher->input_queue);
    mirt_event_loop_timer_free(launcher->wave_timer);
    mirt_message_queue_free(launcher->input_queue);
    mirt_event_loop_free(launcher->event_loop);
    mirt_record_close(RECORD_DESKTOP);
    mirt_record_close(GUI_RECORD);
    mirt_free(launcher);
    return 0;
}
