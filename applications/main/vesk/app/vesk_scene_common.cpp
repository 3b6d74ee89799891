// Helpers the Vesk app's scenes share.
#include "main/vesk/app/vesk_scene_common.h"

// Each scene registers its data size in its Scene; the cast holds because that data is a
// SceneWidgets or begins with one.
SceneWidgets* vesk_scene_widgets(VeskApp* app, VeskAppSceneId id) {
    return static_cast<SceneWidgets*>(scene_manager_get_scene_data(app->loop.scene_manager, id));
}

void vesk_open_panes(VeskApp* app, SceneWidgets* w) {
    // The panes are allocated on every enter and freed by vesk_leave_panes, so each enter must be
    // paired with a leave.
    w->front = widget_alloc(app->win.front_window);
    widget_set_size(w->front, 72, 16);
    w->back = widget_alloc(app->win.back_window);
    widget_set_size(w->back, 160, 58);
}

void vesk_leave_panes(void* context, VeskAppSceneId id) {
    VeskApp* app = app_of(context);
    // The pending vesk_run_later call is cancelled before the panes go, so a callback queued by
    // this scene does not run after it is left.
    vesk_run_later_cancel(app);
    SceneWidgets* w = vesk_scene_widgets(app, id);
    widget_free(w->front);
    widget_free(w->back);
    // Null pointers leave the scene data ready for the next enter.
    w->front = w->back = nullptr;
}

Label* vesk_centred_label(Widget* parent, const char* text) {
    Label* label = label_alloc(parent);
    label_set_text(label, text);
    label_set_text_color(label, color_hex_to_rgb(0xFFFFFF));
    widget_set_align(label_get_base(label), AlignCenter);
    return label;
}

void vesk_menu_chosen(void* context, uint32_t index) {
    vesk_queue_custom_event(app_of(context), index);
}

namespace {

bool start_short_input(const InputEvent* event, void* context) {
    // Any other key or type returns false and is left to the layer's other handlers.
    if (event->key != InputKeyStart || event->type != InputTypeShort) return false;
    vesk_queue_custom_event(app_of(context), VeskCustomEventStartShortPressed);
    return true;
}

}  // namespace

void vesk_add_start_short_input(VeskApp* app) {
    gui_layer_add_input_callback(gui_get_layer(app->loop.gui, GuiLayerIdMain), start_short_input,
                                 app);
}

void vesk_remove_start_short_input(VeskApp* app) {
    gui_layer_remove_input_callback(gui_get_layer(app->loop.gui, GuiLayerIdMain),
                                    start_short_input);
}
