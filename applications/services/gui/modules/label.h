// Label: one toolkit label inside the widget, filling it (unless the widget is sized to its
// content, the default) and never scrolling. The text is kept in the widget's own string.
#pragma once

#include <cstdint>

#include "gui/modules/gui_types.h"
#include "gui/modules/widget.h"

typedef struct Label Label;

// The theme's three fonts.
typedef enum : uint8_t {
    LabelFontSizeSmall = 0,
    LabelFontSizeNormal = 1,
    LabelFontSizeLarge = 2,
} LabelFontSize;

typedef enum : uint8_t {
    LabelLongContentModeWrap = 0,
    LabelLongContentModeDots = 1,
    LabelLongContentModeScroll = 2,
    LabelLongContentModeScrollCircular = 3,
    LabelLongContentModeClip = 4,
} LabelLongContentMode;

extern const ui_class label_lvgl_class;

Label* label_alloc(Widget* parent);
void label_free(Label* label);
Widget* label_get_base(Label* label);

void label_set_text(Label* label, const char* text);
void label_set_text_fmt(Label* label, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
const char* label_get_text(const Label* label);
void label_set_text_color(Label* label, Color color);
void label_set_text_font_size(Label* label, LabelFontSize size);
void label_set_font(Label* label, GuiFont font);
void label_set_line_spacing(Label* label, int32_t px);
// 0 auto, 1 left, 2 centre, 3 right; anything else is fatal.
void label_set_text_align(Label* label, uint8_t align);
// The mode and, for the scroll modes, the duration of one pass in ms (0: the default speed).
void label_set_long_content_mode(Label* label, LabelLongContentMode mode, uint32_t duration);
// The scroll duration in ms for `rate` pixels per minute (0 is fatal): the text's width plus
// three spaces, at that rate.
uint32_t label_calculate_scroll_duration(Label* label, uint32_t rate);
