/*
 * A widget class holding one inner toolkit label and an owned string. The constructor creates both
 * and the destructor frees the string. Every text setter writes the string first and then hands
 * its C text to the inner label, so label_get_text returns the stored copy. Colour, font, spacing,
 * alignment and long mode are styled on the inner label, not the widget. Derived classes are made
 * through label_alloc_class.
 */
#include "ui/label.h"

#include <cstdarg>

#include "label_i.h"
#include "mirt/core/check.h"
#include "mirt/core/string.h"
#include "ui/display.h"
#include "ui/theme.h"

namespace {

void label_constructor(ui_obj* obj) {
    auto* label = static_cast<Label*>(obj);
    ui_obj_remove_flag(label, UI_OBJ_FLAG_SCROLLABLE);
    label->text = mirt_string_alloc();
    label->label = ui_label_create(label);
    ui_obj_remove_flag(label->label, UI_OBJ_FLAG_SCROLLABLE);
    ui_obj_set_size(label->label, ui_pct(100), ui_pct(100));
    ui_label_set_text(label->label, "");
}

void label_destructor(ui_obj* obj) {
    mirt_string_free(static_cast<Label*>(obj)->text);
}

// Sized to content, the widget takes the inner label's natural size.
void label_content_size(ui_obj* obj, int32_t avail_w, int32_t* w, int32_t* h) {
    ui_obj* inner = static_cast<Label*>(obj)->label;
    ui_label_class.content_size(inner, avail_w, w, h);
}

}  // namespace

// The content_size hook makes a content-sized widget measure the inner label rather than its own
// children.
const ui_class label_lvgl_class = {
    .base = &widget_lvgl_class,
    .name = "label",
    .instance_size = sizeof(Label),
    .constructor = label_constructor,
    .destructor = label_destructor,
    .event = nullptr,
    .draw = nullptr,
    .content_size = label_content_size,
};

Label* label_alloc(Widget* parent) {
    return label_alloc_class(&label_lvgl_class, parent);
}

Label* label_alloc_class(const ui_class* cls, Widget* parent) {
    // The size check lets the cast below reach label and text, which a smaller record could not
    // hold.
    mirt_check(cls && cls->instance_size >= sizeof(Label));
    Widget* widget = widget_alloc_class(cls, parent);
    // Fatal unless cls derives from label_lvgl_class, whose constructor fills label and text.
    mirt_check(ui_obj_is_kind_of(widget, &label_lvgl_class));
    return static_cast<Label*>(widget);
}

void label_set_recolor(Label* label, bool recolor) {
    mirt_check(label);
    ui_label_set_recolor(label->label, recolor);
}

void label_free(Label* label) {
    widget_free(label);
}

Widget* label_get_base(Label* label) {
    mirt_check(label);
    return label;
}

void label_set_text(Label* label, const char* text) {
    mirt_check(label && text);
    mirt_string_set_str(label->text, text);
    ui_label_set_text(label->label, mirt_string_get_cstr(label->text));
}

void label_set_text_fmt(Label* label, const char* format, ...) {
    mirt_check(label && format);
    va_list args;
    va_start(args, format);
    mirt_string_vprintf(label->text, format, args);
    va_end(args);
    ui_label_set_text(label->label, mirt_string_get_cstr(label->text));
}

const char* label_get_text(const Label* label) {
    mirt_check(label);
    return mirt_string_get_cstr(label->text);
}

void label_set_text_color(Label* label, Color color) {
    mirt_check(label);
    ui_obj_set_style_color(label->label, UI_PROP_TEXT_COLOR, color_to_ui(color));
    // The colour's alpha becomes the text opacity, so a = 0 hides the text.
    ui_obj_set_style_num(label->label, UI_PROP_TEXT_OPA, color.a);
}

void label_set_text_font_size(Label* label, LabelFontSize size) {
    mirt_check(label && size <= LabelFontSizeLarge);
    const ui_theme* theme = ui_display_get_theme(ui_obj_get_display(label));
    mirt_check(theme);
    // Indexed by the enum value (Small 0, Normal 1, Large 2); the check above keeps size inside
    // the array.
    const ui_font* fonts[] = {theme->font_small, theme->font_normal, theme->font_large};
    ui_obj_set_style_font(label->label, fonts[size]);
}

void label_set_font(Label* label, GuiFont font) {
    mirt_check(label);
    ui_obj_set_style_font(label->label, gui_font_to_lvgl(font));
}

void label_set_line_spacing(Label* label, int32_t px) {
    mirt_check(label);
    ui_obj_set_style_num(label->label, UI_PROP_TEXT_LINE_SPACE, px);
}

void label_set_text_align(Label* label, uint8_t align) {
    mirt_check(label && align <= uint8_t(ui_text_align::Right));
    ui_obj_set_style_num(label->label, UI_PROP_TEXT_ALIGN, align);
}

void label_set_long_content_mode(Label* label, LabelLongContentMode mode, uint32_t duration) {
    mirt_check(label && mode <= LabelLongContentModeClip);
    ui_label_set_long_mode(label->label, ui_label_long(mode));
    ui_label_set_scroll_duration(label->label, duration);
}

uint32_t label_calculate_scroll_duration(Label* label, uint32_t rate) {
    mirt_check(label && rate != 0);
    // Layout is updated first so the width is measured with the current text and font.
    ui_obj_update_layout(label);
    const ui_font* font = ui_obj_get_style_font(label->label);
    const int32_t space = ui_text_width(font, " ", 0);
    const auto width = uint32_t(ui_label_get_text_width(label->label) + 3 * space);
    // Example: text 120 px wide and a 4 px space give 120 + 12 = 132; at rate 6600 that is 132 ×
    // 60000 / 6600 = 1200 ms. The product is 32-bit, so it stays exact only for widths up to 71582
    // px.
    return width * 60000u / rate;
}
