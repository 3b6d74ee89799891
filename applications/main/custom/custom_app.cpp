/*
 * A four-scene application on a VeskSceneLoop. Start offers a menu: item 0 opens Timer, and any
 * other item opens Setup, from which Theme is reached. Every scene's enter builds a fresh front
 * and back pane, and its exit frees them, so a scene's widgets live only as long as the scene.
 * Timer shows a keep-out animation and turns the status lights on until it is left. Scene switches
 * between Start and Timer are hidden by a transition overlay: the leaving side prepares it and the
 * entering scene starts it. The nav bar gains a location on each step into Setup or Theme and
 * loses one on Back.
 */
#include "main/custom/custom_app.h"

#include "applications/services/gui/modules/anim_image.h"
#include "applications/services/gui/modules/flex_layout.h"
#include "applications/services/gui/modules/menu.h"
#include "applications/services/gui/modules/scene_manager.h"
#include "applications/services/status_lights/status_lights.h"
#include "main/vesk/app/vesk_scene_loop.h"
#include "main/vesk/app/vesk_windows.h"
#include "main/vesk/widgets/transition_overlay.h"
#include "mirt/core/check.h"
#include "mirt/core/event_loop.h"
#include "mirt/core/log.h"
#include "mirt/core/memmgr.h"
#include "mirt/core/message_queue.h"
#include "mirt/core/record.h"

// Joined at compile time with the literal asset paths below.
#define CUSTOM_ASSETS "/ext/apps_assets/custom/"

namespace {

constexpr const char* kTag = "CustomApp";

// These values index kScenes, so the two must stay in the same order.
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

// Indexes custom_transition_presets; Count sizes that array.
typedef enum : uint8_t {
    CustomTransitionTypeDefault = 0,
    CustomTransitionTypeSelect = 1,
    CustomTransitionTypeCount = 2,
} CustomTransitionType;

// Indexed by CustomTransitionType: a fade through black; a press with a flash.
const TransitionOverlayPreset custom_transition_presets[CustomTransitionTypeCount] = {
    {TransitionOverlayTypeColor,
     TransitionOverlayBlendModeNormal,
     {200, 200},
     TransitionOverlayEffectNone,
     Color{0, 0, 0, 0xFF},
     nullptr},
    {TransitionOverlayTypeMask,
     TransitionOverlayBlendModeAdd,
     {100, 1000},
     TransitionOverlayEffectPress,
     Color{},
     CUSTOM_ASSETS "animations/transition_select_72x16.anim"},
};

// The instance is the context of every scene and menu callback.
typedef struct {
    VeskSceneLoop loop;
    StatusLights* status_lights;
    VeskWindows win;
    TransitionOverlay* transition_overlay;  // front Main layer, above win.front_window
    Widget* front;                          // the current scene's widgets
    Widget* back;
} CustomApp;

CustomApp* app_of(void* context) {
    return static_cast<CustomApp*>(context);
}

// Only Work lights a colour (red 0x96, green and blue zero); any other type runs the Off preset,
// which receives the same colour.
void set_lights(CustomApp* app, CustomStatusLightsType type) {
    StatusLightsColor color = {};
    color.r = 0x96;
    status_lights_run_preset(
        app->status_lights,
        type == CustomStatusLightsTypeWork ? StatusLightsPresetStaticColor : StatusLightsPresetOff,
        color);
}

// Covers the front display with its current frame until the next scene starts the transition.
void prepare_transition(CustomApp* app, CustomTransitionType type) {
    transition_overlay_set_preset(app->transition_overlay, &custom_transition_presets[type]);
    transition_overlay_show(app->transition_overlay);
}

// The chosen item's index becomes a custom event, which start_event and setup_event read back as
// event->event.
void menu_chosen(void* context, uint32_t index) {
    vesk_scene_loop_queue_event(&app_of(context)->loop, index);
}

// Front 72x16, back 160x58; each scene's enter calls this, and each exit frees both panes through
// close_panes.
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
    // Cleared so that nothing holds a pointer to the freed panes.
    app->front = app->back = nullptr;
}

void not_implemented(Widget* parent) {
    Label* label = label_alloc(parent);
    label_set_text(label, "Not Implemented");
    label_set_text_color(label, color_hex_to_rgb(0xFFFFFF));
    widget_set_align(label_get_base(label), AlignCenter);
}

// Returns false even on Back, so the scene manager still performs the switch back.
bool pop_location_on_back(const SceneManagerEvent* event, void* context) {
    if (event->type == SceneManagerEventTypeBack)
        nav_bar_pop_location(app_of(context)->win.nav_bar);
    return false;
}

void start_enter(void* context) {
    CustomApp* app = app_of(context);
    open_panes(app);
    static const VeskStartAssets kAssets = {CUSTOM_ASSETS "animations/start_logo_custom_41x16.anim",
                                            CUSTOM_ASSETS "animations/start_menu_31x16.anim",
                                            CUSTOM_ASSETS "images/start_12x12.bin",
                                            CUSTOM_ASSETS "images/setup_12x12.bin"};
    vesk_windows_show_start(&app->win, app->front, app->back, &kAssets, menu_chosen, app);
    // Plays whatever was prepared before the switch here, such as the fade that Timer prepares on
    // Back.
    transition_overlay_start(app->transition_overlay);
}

bool start_event(const SceneManagerEvent* event, void* context) {
    CustomApp* app = app_of(context);
    if (event->type == SceneManagerEventTypeBack) return true;  // left only by the switch
    // Item 0: the overlay covers the front before the switch, so timer_enter builds its pane out
    // of sight.
    if (event->event == 0) {
        widget_set_visible(nav_bar_get_base(app->win.nav_bar), false);
        vesk_timer_card_show(&app->win.card, true, false, false);
        prepare_transition(app, CustomTransitionTypeSelect);
        scene_manager_next_scene(app->loop.scene_manager, CustomSceneIdTimer);
    } else {
        // The location pushed here is popped by pop_location_on_back when Setup is left with Back.
        nav_bar_push_location(app->win.nav_bar, "SETUP");
        scene_manager_next_scene(app->loop.scene_manager, CustomSceneIdSetup);
    }
    return true;
}

void timer_enter(void* context) {
    CustomApp* app = app_of(context);
    open_panes(app);
    AnimImage* sign = anim_image_alloc(app->front);
    anim_image_set_source(sign, CUSTOM_ASSETS "animations/keepout_label_72x16.anim");
    vesk_timer_card_show(&app->win.card, true, true, false);
    // Lit while Timer is current; timer_exit turns the lights off however the scene is left.
    set_lights(app, CustomStatusLightsTypeWork);
    MIRT_LOG_I(kTag, "Keep-out sign shown");
    transition_overlay_start(app->transition_overlay);
}

void timer_exit(void* context) {
    CustomApp* app = app_of(context);
    set_lights(app, CustomStatusLightsTypeOff);
    vesk_timer_card_show(&app->win.card, false, false, false);
    close_panes(context);
}

// Back: a fade to the Start scene, which the scene manager enters (not consumed).
bool timer_event(const SceneManagerEvent* event, void* context) {
    if (event->type == SceneManagerEventTypeBack) {
        prepare_transition(app_of(context), CustomTransitionTypeDefault);
    }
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
    // The only item: choosing it queues the 0 that setup_event takes to Theme.
    menu_add_item(menu, "THEME", "", CUSTOM_ASSETS "images/theme_12x12.bin", 0, menu_chosen, app);
}

bool setup_event(const SceneManagerEvent* event, void* context) {
    CustomApp* app = app_of(context);
    // Everything else, Back included, goes to pop_location_on_back and is not consumed.
    if (event->type == SceneManagerEventTypeCustom && event->event == 0) {
        nav_bar_push_location(app->win.nav_bar, "THEME");
        scene_manager_next_scene(app->loop.scene_manager, CustomSceneIdSetupTheme);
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
const Scene kTimer = {timer_enter, timer_exit, timer_event, 0};
const Scene kSetup = {setup_enter, close_panes, setup_event, 0};
const Scene kSetupTheme = {theme_enter, close_panes, pop_location_on_back, 0};
// Same order as CustomSceneId.
const Scene* const kScenes[CustomSceneIdCount] = {&kStart, &kTimer, &kSetup, &kSetupTheme};

CustomApp* custom_alloc() {
    // Zeroed, so front and back are null until the first scene opens its panes.
    auto* app = static_cast<CustomApp*>(mirt_calloc(1, sizeof(CustomApp)));
    vesk_scene_loop_alloc(&app->loop, kScenes, CustomSceneIdCount, app);
    app->status_lights = static_cast<StatusLights*>(mirt_record_open(RECORD_STATUS_LIGHTS));
    gui_lock(app->loop.gui);
    vesk_windows_alloc(&app->win, app->loop.gui, CUSTOM_ASSETS "images/header_custom_42x16.bin");
    // Placed on the front display's root widget of the Main layer, and created after the windows.
    app->transition_overlay = transition_overlay_alloc(
        gui_layer_get_root_widget(gui_get_layer(app->loop.gui, GuiLayerIdMain), GuiDisplayIdFront));
    transition_overlay_set_pressed_widget(app->transition_overlay, app->win.front_window);
    gui_unlock(app->loop.gui);
    gui_lock(app->loop.gui);
    // Entering Start runs start_enter, which needs the windows and overlay built above, so this
    // comes after them.
    scene_manager_next_scene(app->loop.scene_manager, CustomSceneIdStart);
    gui_unlock(app->loop.gui);
    set_lights(app, CustomStatusLightsTypeOff);
    return app;
}

void custom_free(CustomApp* app) {
    set_lights(app, CustomStatusLightsTypeOff);
    gui_lock(app->loop.gui);
    // The scenes are freed first, under the lock, because their panes belong to the windows freed
    // after them.
    vesk_scene_loop_free_scenes(&app->loop);
    transition_overlay_free(app->transition_overlay);
    vesk_windows_free(&app->win);
    gui_unlock(app->loop.gui);
    mirt_record_close(RECORD_STATUS_LIGHTS);
    // Freed last, after the final gui_unlock that uses loop.gui.
    vesk_scene_loop_free(&app->loop);
    mirt_free(app);
}

}  // namespace

// Blocks in the scene loop's event loop until it stops, then frees everything.
int32_t custom_app(void*) {
    CustomApp* app = custom_alloc();
    MIRT_LOG_I(kTag, "Started");
    mirt_event_loop_run(app->loop.event_loop);
    custom_free(app);
    MIRT_LOG_I(kTag, "Exit");
    return 0;
}
