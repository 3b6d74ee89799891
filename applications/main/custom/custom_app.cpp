#include "main/custom/custom_app.h"

#include "applications/services/gui/modules/anim_image.h"
#include "applications/services/gui/modules/flex_layout.h"
#include "applications/services/gui/modules/menu.h"
#include "applications/services/gui/modules/scene_manager.h"
#include "applications/services/status_lights/status_lights.h"
#include "main/vesk/app/vesk_anim_menu.h"
#include "main/vesk/app/vesk_windows.h"
#include "mirt/core/check.h"
#include "mirt/core/event_loop.h"
#include "mirt/core/log.h"
#include "mirt/core/memmgr.h"
#include "mirt/core/message_queue.h"
#include "mirt/core/record.h"

#define CUSTOM_ASSETS "/ext/apps_assets/custom/"

namespace {

constexpr const char* kTag = "CustomApp";

typedef enum : uint32_t {
    CustomSceneIdStart = 0,
    CustomSceneIdTimer = 1,
    CustomSceneIdSetup = 2,
    CustomSceneIdSetupTheme = 3,
    CustomSceneIdCount = 4,
} CustomSceneId;

typedef enum : uint8_t {
    CustomStatusLightsTypeOff = 0,
    CustomStatusLightsTypeWork = 1,
} CustomStatusLightsType;

typedef struct {
    MirtEventLoop* event_loop;
    MirtMessageQueue* input_queue;  // InputEvent: short Back presses
    MirtMessageQueue* event_queue;  // uint32 custom events (menu choices)
    SceneManager* scene_manager;
    StatusLights* status_lights;
    Gui* gui;
    VeskWindows win;
    Widget* front;  // the current scene's widgets
    Widget* back;
} CustomApp;

CustomApp* app_of(void* context) {
    return static_cast<CustomApp*>(context);
}

void set_lights(CustomApp* app, CustomStatusLightsType type) {
    StatusLightsColor color = {};
    color.r = 0x96;
    status_lights_run_preset(
        app->status_lights,
        type == CustomStatusLightsTypeWork ? StatusLightsPresetStaticColor : StatusLightsPresetOff,
        color);
}

void menu_chosen(void* context, uint32_t index) {
    mirt_check(mirt_message_queue_put(app_of(context)->event_queue, &index, MirtWaitForever) ==
               MirtStatusOk);
}

void open_panes(CustomApp* app) {
    app->front = widget_alloc(app->win.front_window);
    widget_set_size(app->front, 72, 16);
    app->back = widget_alloc(app->win.back_window);
    widget_set_size(app->back, 160, 58);
}

void close_panes(void* context) {
    CustomApp* app = app_of(context);
    widget_free(app->front);
    widget_free(app->back);
    app->front = app->back = nullptr;
}

void not_implemented(Widget* parent) {
    Label* label = label_alloc(parent);
    label_set_text(label, "Not Implemented");
    label_set_text_color(label, color_hex_to_rgb(0xFFFFFF));
    widget_set_align(label_get_base(label), AlignCenter);
}

bool pop_location_on_back(const SceneManagerEvent* event, void* context) {
    if (event->type == SceneManagerEventTypeBack)
        nav_bar_pop_location(app_of(context)->win.nav_bar);
    return false;
}

void start_enter(void* context) {
    CustomApp* app = app_of(context);
    open_panes(app);
    nav_bar_reset_location(app->win.nav_bar);
    widget_set_visible(nav_bar_get_base(app->win.nav_bar), true);
    vesk_timer_card_show(&app->win.card, false, false, false);
    AnimImage* logo = anim_image_alloc(app->front);
    anim_image_set_source(logo, CUSTOM_ASSETS "animations/start_logo_custom_41x16.anim");
    anim_image_set_loop(logo, false);
    AnimMenu* choice = anim_menu_alloc(app->front);
    widget_set_pos(anim_menu_get_base(choice), 41, 0);
    anim_menu_set_source(choice, CUSTOM_ASSETS "animations/start_menu_31x16.anim", 120, 10);
    Menu* menu = menu_alloc(app->back);
    menu_add_item(menu, "START", nullptr, CUSTOM_ASSETS "images/start_12x12.bin", 0, menu_chosen,
                  app);
    menu_add_item(menu, "SETUP", nullptr, CUSTOM_ASSETS "images/setup_12x12.bin", 1, menu_chosen,
                  app);
}

bool start_event(const SceneManagerEvent* event, void* context) {
    CustomApp* app = app_of(context);
    if (event->type == SceneManagerEventTypeBack) return true;  // left only by the switch
    if (event->event == 0) {
        widget_set_visible(nav_bar_get_base(app->win.nav_bar), false);
        vesk_timer_card_show(&app->win.card, true, false, false);
        scene_manager_next_scene(app->scene_manager, CustomSceneIdTimer);
    } else {
        nav_bar_push_location(app->win.nav_bar, "SETUP");
        scene_manager_next_scene(app->scene_manager, CustomSceneIdSetup);
    }
    return true;
}

void timer_enter(void* context) {
    CustomApp* app = app_of(context);
    open_panes(app);
    AnimImage* sign = anim_image_alloc(app->front);
    anim_image_set_source(sign, CUSTOM_ASSETS "animations/keepout_label_72x16.anim");
    vesk_timer_card_show(&app->win.card, true, true, false);
    set_lights(app, CustomStatusLightsTypeWork);
    MIRT_LOG_I(kTag, "Keep-out sign shown");
}

void timer_exit(void* context) {
    CustomApp* app = app_of(context);
    set_lights(app, CustomStatusLightsTypeOff);
    vesk_timer_card_show(&app->win.card, false, false, false);
    close_panes(context);
}

bool back_not_consumed(const SceneManagerEvent*, void*) {
    return false;
}

void setup_enter(void* context) {
    CustomApp* app = app_of(context);
    open_panes(app);
    Label* label = label_alloc(app->front);
    label_set_text(label, "Theme");
    label_set_text_color(label, color_hex_to_rgb(0xFFFFFF));
    widget_set_align(label_get_base(label), AlignCenter);
    Menu* menu = menu_alloc(app->back);
    menu_add_item(menu, "THEME", "", CUSTOM_ASSETS "images/theme_12x12.bin", 0, menu_chosen, app);
}

bool setup_event(const SceneManagerEvent* event, void* context) {
    CustomApp* app = app_of(context);
    if (event->type == SceneManagerEventTypeCustom && event->event == 0) {
        nav_bar_push_location(app->win.nav_bar, "THEME");
        scene_manager_next_scene(app->scene_manager, CustomSceneIdSetupTheme);
        return true;
    }
    return pop_location_on_back(event, context);
}

void theme_enter(void* context) {
    CustomApp* app = app_of(context);
    open_panes(app);
    not_implemented(app->front);
    not_implemented(app->back);
}

const Scene kStart = {start_enter, close_panes, start_event, 0};
const Scene kTimer = {timer_enter, timer_exit, back_not_consumed, 0};
const Scene kSetup = {setup_enter, close_panes, setup_event, 0};
const Scene kSetupTheme = {theme_enter, close_panes, pop_location_on_back, 0};
const Scene* const kScenes[CustomSceneIdCount] = {&kStart, &kTimer, &kSetup, &kSetupTheme};

bool main_layer_input(const InputEvent* event, void* context) {
    if (event->key != InputKeyBack || event->type != InputTypeShort) return false;
    mirt_check(mirt_message_queue_put(app_of(context)->input_queue, event, MirtWaitForever) ==
               MirtStatusOk);
    return true;
}

void on_input(MirtEventLoopObject*, void* context) {
    CustomApp* app = app_of(context);
    InputEvent event;
    if (mirt_message_queue_get(app->input_queue, &event, 0) != MirtStatusOk) return;
    gui_lock(app->gui);
    const bool left = !scene_manager_handle_back_event(app->scene_manager);
    gui_unlock(app->gui);
    if (left) mirt_event_loop_stop(app->event_loop);
}

void on_custom_event(MirtEventLoopObject*, void* context) {
    CustomApp* app = app_of(context);
    uint32_t event;
    if (mirt_message_queue_get(app->event_queue, &event, 0) != MirtStatusOk) return;
    gui_lock(app->gui);
    scene_manager_handle_custom_event(app->scene_manager, event);
    gui_unlock(app->gui);
}

CustomApp* custom_alloc() {
    auto* app = static_cast<CustomApp*>(mirt_calloc(1, sizeof(CustomApp)));
    app->event_loop = mirt_event_loop_alloc();
    app->input_queue = mirt_message_queue_alloc(8, sizeof(InputEvent));
    app->event_queue = mirt_message_queue_alloc(8, sizeof(uint32_t));
    app->scene_manager = scene_manager_alloc(kScenes, CustomSceneIdCount, app);
    app->status_lights = static_cast<StatusLights*>(mirt_record_open(RECORD_STATUS_LIGHTS));
    app->gui = static_cast<Gui*>(mirt_record_open(GUI_RECORD));
    gui_lock(app->gui);
    gui_layer_add_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), main_layer_input, app);
    vesk_windows_alloc(&app->win, app->gui, CUSTOM_ASSETS "images/header_custom_42x16.bin");
    gui_unlock(app->gui);
    mirt_event_loop_subscribe_message_queue(app->event_loop, app->input_queue, MirtEventLoopEventIn,
                                            on_input, app);
    mirt_event_loop_subscribe_message_queue(app->event_loop, app->event_queue, MirtEventLoopEventIn,
                                            on_custom_event, app);
    gui_lock(app->gui);
    scene_manager_next_scene(app->scene_manager, CustomSceneIdStart);
    gui_unlock(app->gui);
    set_lights(app, CustomStatusLightsTypeOff);
    return app;
}

void custom_free(CustomApp* app) {
    set_lights(app, CustomStatusLightsTypeOff);
    gui_lock(app->gui);
    scene_manager_free(app->scene_manager);
    gui_layer_remove_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), main_layer_input);
    vesk_windows_free(&app->win);
    gui_unlock(app->gui);
    mirt_event_loop_unsubscribe(app->event_loop, app->input_queue);
    mirt_event_loop_unsubscribe(app->event_loop, app->event_queue);
    mirt_record_close(GUI_RECORD);
    mirt_record_close(RECORD_STATUS_LIGHTS);
    mirt_message_queue_free(app->event_queue);
    mirt_message_queue_free(app->input_queue);
    mirt_event_loop_free(app->event_loop);
    mirt_free(app);
}

}  // namespace

int32_t custom_app(void*) {
    CustomApp* app = custom_alloc();
    MIRT_LOG_I(kTag, "Started");
    mirt_event_loop_run(app->event_loop);
    custom_free(app);
    MIRT_LOG_I(kTag, "Exit");
    return 0;
}
