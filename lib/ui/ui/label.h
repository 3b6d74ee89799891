// Label: text in one font with wrapping, dots, back-and-forth or circular scrolling, clipping,
// recolour markup ("#RRGGBB text #") and alignment.
#pragma once

#include "ui/obj.h"

extern const ui_class ui_label_class;

enum class ui_label_long : uint8_t { Wrap = 0, Dots = 1, Scroll = 2, ScrollCircular = 3, Clip = 4 };

constexpr uint32_t UI_LABEL_DEFAULT_SPEED = 25;  // px per second for the scroll modes

ui_obj* ui_label_create(ui_obj* parent);
void ui_label_set_text(ui_obj* label, const char* text);
void ui_label_set_text_fmt(ui_obj* label, const char* fmt, ...)
    __attribute__((format(printf, 2, 3)));
const char* ui_label_get_text(const ui_obj* label);
void ui_label_set_long_mode(ui_obj* label, ui_label_long mode);
ui_label_long ui_label_get_long_mode(const ui_obj* label);
void ui_label_set_recolor(ui_obj* label, bool on);
// Scroll speed in px/s; a duration of one full scroll pass overrides it when not 0.
void ui_label_set_scroll_speed(ui_obj* label, uint32_t px_per_s);
void ui_label_set_scroll_duration(ui_obj* label, uint32_t ms);
// The current horizontal scroll offset of the text (for tests and tools).
int32_t ui_label_get_scroll_offset(const ui_obj* label);
// Width of the widest line of the text in the label's font and letter spacing (markup excluded).
int32_t ui_label_get_text_width(const ui_obj* label);
