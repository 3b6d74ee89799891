/*
 * Implements the base widget class on top of the UI toolkit and the thin setters every module
 * uses. The class constructor turns the scrollbar off and stamps each new widget with a creation
 * serial through widget_input_note_created. The destructor bumps the deletion count through
 * widget_input_note_deleted, and the input dispatch reads both values to skip new widgets and to
 * notice deletions. Allocation creates a toolkit object of the requested class and then confirms
 * through widget_from_obj that the class derives from widget_lvgl_class. The setters check the
 * pointer and forward to toolkit geometry, flag or style calls.
 */
#include "widget.h"

#include "mirt/core/check.h"
#include "ui/display.h"
#include "widget_i.h"

namespace {

// The serial lets an input dispatch that is already running skip widgets created after it began.
void widget_constructor(ui_obj* obj) {
    ui_obj_set_scrollbar_mode(obj, ui_scrollbar_mode::Off);
    widget_input_note_created(static_cast<Widget*>(obj));
}

// Runs for each deleted widget. Dispatch compares the count before and after a handler to learn
// that objects it still holds may be gone.
void widget_destructor(ui_obj*) {
    widget_input_note_deleted();
}

}  // namespace

const ui_class widget_lvgl_class = {
    .base = &ui_obj_class,
    .name = "widget",
    .instance_size = sizeof(Widget),
    .constructor = widget_constructor,
    .destructor = widget_destructor,
    .event = nullptr,
    .draw = nullptr,
    .content_size = nullptr,
};

Widget* widget_alloc_class(const ui_class* cls, Widget* parent) {
    mirt_check(cls && parent);
    ui_obj* obj = ui_obj_class_create(cls, parent);
    // widget_from_obj returns null for a class that does not derive from widget_lvgl_class, so the
    // check below makes such a class fatal.
    Widget* widget = widget_from_obj(obj);
    mirt_check(widget);
    return widget;
}

Widget* widget_alloc(Widget* parent) {
    return widget_alloc_class(&widget_lvgl_class, parent);
}

void widget_free(Widget* widget) {
    mirt_check(widget);
    ui_obj_delete(widget);
}

Widget* widget_from_obj(ui_obj* obj) {
    // Derived module classes pass this test as well, so a module's object comes back as its
    // Widget.
    if (!ui_obj_is_kind_of(obj, &widget_lvgl_class)) return nullptr;
    return static_cast<Widget*>(obj);
}

Widget* widget_parent_from_obj(ui_obj* obj) {
    return reinterpret_cast<Widget*>(obj);
}

void widget_set_visible(Widget* widget, bool visible) {
    mirt_check(widget);
    if (visible) {
        ui_obj_remove_flag(widget, UI_OBJ_FLAG_HIDDEN);
    } else {
        ui_obj_add_flag(widget, UI_OBJ_FLAG_HIDDEN);
    }
}

bool widget_is_visible(const Widget* widget) {
    mirt_check(widget);
    return !ui_obj_has_flag(widget, UI_OBJ_FLAG_HIDDEN);
}

void widget_set_ignore_layout(Widget* widget, bool ignore) {
    mirt_check(widget);
    if (ignore) {
        ui_obj_add_flag(widget, UI_OBJ_FLAG_IGNORE_LAYOUT);
    } else {
        ui_obj_remove_flag(widget, UI_OBJ_FLAG_IGNORE_LAYOUT);
    }
}

void widget_set_width(Widget* widget, int32_t width) {
    mirt_check(widget);
    ui_obj_set_width(widget, width);
}

int32_t widget_get_width(const Widget* widget) {
    mirt_check(widget);
    return ui_obj_get_width(widget);
}

void widget_set_height(Widget* widget, int32_t height) {
    mirt_check(widget);
    ui_obj_set_height(widget, height);
}

int32_t widget_get_height(const Widget* widget) {
    mirt_check(widget);
    return ui_obj_get_height(widget);
}

void widget_set_size(Widget* widget, int32_t width, int32_t height) {
    mirt_check(widget);
    ui_obj_set_size(widget, width, height);
}

void widget_set_width_content(Widget* widget) {
    widget_set_width(widget, UI_SIZE_CONTENT);
}

void widget_set_height_content(Widget* widget) {
    widget_set_height(widget, UI_SIZE_CONTENT);
}

void widget_set_pos_y(Widget* widget, int32_t y) {
    mirt_check(widget);
    ui_obj_set_y(widget, y);
}

void widget_set_pos(Widget* widget, int32_t x, int32_t y) {
    mirt_check(widget);
    ui_obj_set_pos(widget, x, y);
}

void widget_set_align(Widget* widget, Align align) {
    // Align is converted to the toolkit's alignment only after the range check, so values from
    // AlignMax upward never reach ui_align.
    mirt_check(widget && align < AlignMax);
    ui_obj_set_align(widget, ui_align(align));
}

void widget_set_scrollbar_mode(Widget* widget, ui_scrollbar_mode mode) {
    mirt_check(widget && uint8_t(mode) <= uint8_t(ui_scrollbar_mode::Auto));
    ui_obj_set_scrollbar_mode(widget, mode);
}

void widget_set_background_color(Widget* widget, Color color) {
    mirt_check(widget);
    // The color and its alpha go in as two separate style properties, and the alpha becomes the
    // background opacity.
    ui_obj_set_style_color(widget, UI_PROP_BG_COLOR, color_to_ui(color));
    ui_obj_set_style_num(widget, UI_PROP_BG_OPA, color.a);
}

void widget_set_padding(Widget* widget, int32_t left, int32_t right, int32_t top, int32_t bottom) {
    mirt_check(widget);
    ui_obj_set_style_pad(widget, left, right, top, bottom);
}

void widget_set_blend_mode(Widget* widget, ui_blend mode) {
    mirt_check(widget && uint8_t(mode) <= uint8_t(ui_blend::Difference));
    ui_obj_set_style_num(widget, UI_PROP_BLEND_MODE, int32_t(mode));
}

void widget_set_input_feed_callback(Widget* widget, WidgetInputFeedCallback callback) {
    mirt_check(widget);
    // offer() consults this callback before the widget's children and default scrolling; null
    // leaves only those two paths.
    widget->input_feed_callback = callback;
}
