/*
 * Adds the gui CLI command, which puts a fixed test scene of coloured rectangles on the System
 * layer of the front or back display, or removes it. Each call takes the GUI lock, adds the key
 * callback the first time, resets the press count and then rebuilds or deletes the scene. After
 * that, the callback moves the marker of each shown display one step per key press. All scene
 * state lives in g_scene and is changed only under that lock, either by the command or by the
 * callback on the GUI thread.
 */
#include "gui_cli.h"

#include <cstring>

#include "cli/cli.h"
#include "gui_i.h"
#include "mirt/core/record.h"
#include "mirt/core/string.h"
#include "ui/style.h"

namespace {

// Five blocks per display, each within the 72 x 16 front or the 160 x 80 back; Scene::blocks has
// room for 8 per display.
constexpr GuiSceneBlock FRONT_BLOCKS[] = {
    {0, 0, 24, 16, 0xFF0000}, {24, 0, 24, 16, 0x00FF00}, {48, 0, 24, 8, 0x0000FF},
    {48, 8, 24, 8, 0xFFFFFF}, {60, 4, 8, 8, 0x808080},
};
constexpr GuiSceneBlock BACK_BLOCKS[] = {
    {0, 0, 40, 80, 0x404040},    {40, 0, 40, 40, 0x808080},  {40, 40, 40, 40, 0xFFFFFF},
    {100, 20, 30, 30, 0xC0C0C0}, {150, 0, 10, 80, 0x202020},
};

// The scene as shown; changed only under the GUI lock.
struct Scene {
    // These handles are valid only while shown[id] is true; blocks is kept in table order.
    ui_obj* marker[GuiDisplayIdMax];
    ui_obj* blocks[GuiDisplayIdMax][8];
    uint32_t presses;
    bool shown[GuiDisplayIdMax];
    // Set on the first valid command; the callback is not removed afterwards.
    bool callback_added;
};

Scene g_scene;

ui_obj* block_create(ui_obj* parent, const GuiSceneBlock& b) {
    ui_obj* obj = ui_obj_create(parent);
    ui_obj_set_pos(obj, b.x, b.y);
    ui_obj_set_size(obj, b.w, b.h);
    ui_obj_set_style_color(obj, UI_PROP_BG_COLOR, ui_color_hex(b.rgb));
    ui_obj_set_style_num(obj, UI_PROP_BG_OPA, 255);
    ui_obj_set_style_num(obj, UI_PROP_RADIUS, 0);
    ui_obj_set_style_num(obj, UI_PROP_BORDER_WIDTH, 0);
    // An opaque fill with square corners and no border, so each block draws exactly its rectangle
    // in its colour.
    ui_obj_remove_flag(obj, UI_OBJ_FLAG_SCROLLABLE);
    return obj;
}

void marker_place(GuiDisplayId id) {
    const GuiSceneBlock m = gui_scene_marker(id, g_scene.presses);
    ui_obj_set_pos(g_scene.marker[id], m.x, m.y);
}

// GUI thread, lock held. Never consumes: the scene only watches.
bool on_key(const InputEvent* event, void*) {
    if (event->type != InputTypePress) return false;
    g_scene.presses++;
    for (uint32_t id = 0; id < GuiDisplayIdMax; id++) {
        if (g_scene.shown[id]) marker_place((GuiDisplayId)id);
    }
    // Returning false lets the layer's later callbacks still see the key.
    return false;
}

void scene_hide(GuiDisplayId id) {
    if (!g_scene.shown[id]) return;
    uint32_t count = 0;
    gui_scene_blocks(id, &count);
    for (uint32_t i = 0; i < count; i++) ui_obj_delete(g_scene.blocks[id][i]);
    ui_obj_delete(g_scene.marker[id]);
    g_scene.shown[id] = false;
}

void scene_show(Gui* gui, GuiDisplayId id) {
    // Hiding first means a repeated show replaces the scene instead of adding a second copy.
    scene_hide(id);
    ui_obj* root = gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdSystem), id);
    uint32_t count = 0;
    const GuiSceneBlock* blocks = gui_scene_blocks(id, &count);
    for (uint32_t i = 0; i < count; i++) g_scene.blocks[id][i] = block_create(root, blocks[i]);
    g_scene.marker[id] = block_create(root, gui_scene_marker(id, g_scene.presses));
    g_scene.shown[id] = true;
}

void print(PipeSide* pipe, const char* text) {
    pipe_send(pipe, text, strlen(text));
}

void gui_cli(PipeSide* pipe, MirtString* args, void* context) {
    auto* gui = static_cast<Gui*>(context);
    MirtString* action = mirt_string_alloc();
    MirtString* target = mirt_string_alloc();
    const bool ok =
        args_read_string_and_trim(args, action) && args_read_string_and_trim(args, target);
    const bool front = mirt_string_equal_str(target, "front");
    const bool back = mirt_string_equal_str(target, "back");
    const bool show = mirt_string_equal_str(action, "scene");
    // Anything but scene or clear followed by front or back prints the usage; both strings are
    // freed on either path.
    if (ok && (front || back) && (show || mirt_string_equal_str(action, "clear"))) {
        const GuiDisplayId id = front ? GuiDisplayIdFront : GuiDisplayIdBack;
        gui_lock(gui);
        if (!g_scene.callback_added) {
            gui_layer_add_input_callback(gui_get_layer(gui, GuiLayerIdSystem), on_key, nullptr);
            g_scene.callback_added = true;
        }
        // Both actions restart the count, so a new scene's marker starts at x 0.
        g_scene.presses = 0;
        if (show) {
            scene_show(gui, id);
        } else {
            scene_hide(id);
        }
        gui_unlock(gui);
        print(pipe, "OK\r\n");
    } else {
        print(pipe,
              "Usage: gui <action> <front|back>\r\n"
              "Actions:\r\n"
              "\tscene - show the test scene on the System layer\r\n"
              "\tclear - remove it\r\n");
    }
    mirt_string_free(action);
    mirt_string_free(target);
}

}  // namespace

const GuiSceneBlock* gui_scene_blocks(GuiDisplayId display, uint32_t* count) {
    if (display == GuiDisplayIdFront) {
        *count = sizeof FRONT_BLOCKS / sizeof FRONT_BLOCKS[0];
        return FRONT_BLOCKS;
    }
    *count = sizeof BACK_BLOCKS / sizeof BACK_BLOCKS[0];
    return BACK_BLOCKS;
}

GuiSceneBlock gui_scene_marker(GuiDisplayId display, uint32_t presses) {
    // The front marker steps 6 pixels per press and wraps after 12, spanning the 72-pixel width
    // (13 presses give x 6). The back marker steps 10 and wraps after 15, from x 0 to 140.
    if (display == GuiDisplayIdFront) return {(int32_t)(6 * (presses % 12)), 12, 6, 4, 0xFFFF00};
    return {(int32_t)(10 * (presses % 15)), 70, 10, 10, 0xF0F0F0};
}

void gui_cli_register(Gui* gui) {
    auto* registry = static_cast<CliRegistry*>(mirt_record_open(RECORD_CLI));
    // Registered as parallel safe with the Gui as context; the command takes the GUI lock itself.
    cli_registry_add_command(registry, "gui", CliCommandFlagParallelSafe, gui_cli, gui);
    mirt_record_close(RECORD_CLI);
}
