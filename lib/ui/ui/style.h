// Styles: sets of property values that objects take by part and state, with inheritance of the
// text properties from the parent.
#pragma once

#include <cstdint>

#include "ui/font.h"
#include "ui/types.h"

enum ui_prop : uint8_t {
    UI_PROP_INVALID = 0,
    // geometry
    UI_PROP_X,
    UI_PROP_Y,
    UI_PROP_WIDTH,
    UI_PROP_HEIGHT,
    UI_PROP_MAX_WIDTH,
    UI_PROP_ALIGN,
    UI_PROP_TRANSLATE_X,
    UI_PROP_TRANSLATE_Y,
    UI_PROP_PAD_LEFT,
    UI_PROP_PAD_RIGHT,
    UI_PROP_PAD_TOP,
    UI_PROP_PAD_BOTTOM,
    UI_PROP_PAD_ROW,
    UI_PROP_PAD_COLUMN,
    UI_PROP_MARGIN_LEFT,
    UI_PROP_MARGIN_RIGHT,
    UI_PROP_MARGIN_TOP,
    UI_PROP_MARGIN_BOTTOM,
    // flex layout
    UI_PROP_FLEX_FLOW,
    UI_PROP_FLEX_MAIN_PLACE,
    UI_PROP_FLEX_CROSS_PLACE,
    UI_PROP_FLEX_GROW,
    // background and border
    UI_PROP_BG_COLOR,
    UI_PROP_BG_OPA,
    UI_PROP_BG_GRAD_COLOR,
    UI_PROP_BG_GRAD_DIR,
    UI_PROP_RADIUS,
    UI_PROP_BORDER_COLOR,
    UI_PROP_BORDER_WIDTH,
    UI_PROP_BORDER_OPA,
    UI_PROP_BLEND_MODE,
    UI_PROP_OPA,  // opacity of the object and its subtree (multiplies down the tree)
    // images
    UI_PROP_IMAGE_OPA,
    UI_PROP_IMAGE_RECOLOR,
    UI_PROP_IMAGE_RECOLOR_OPA,
    // text (inherited)
    UI_PROP_TEXT_COLOR,
    UI_PROP_TEXT_OPA,
    UI_PROP_TEXT_FONT,
    UI_PROP_TEXT_LETTER_SPACE,
    UI_PROP_TEXT_LINE_SPACE,
    UI_PROP_TEXT_ALIGN,
    UI_PROP_COUNT,
};

// Size values: plain pixels, a percentage of the parent's content box, or "size to content".
constexpr int32_t UI_SIZE_CONTENT = 0x40000000;
constexpr int32_t UI_PCT_FLAG = 0x20000000;
constexpr int32_t ui_pct(int32_t pct) {
    return UI_PCT_FLAG | (pct & 0xFFFF);
}
constexpr bool ui_is_pct(int32_t v) {
    return (v & 0x70000000) == UI_PCT_FLAG;
}
constexpr int32_t ui_pct_value(int32_t v) {
    return int16_t(v & 0xFFFF);
}

enum class ui_align : uint8_t {
    Default = 0,
    TopLeft,
    TopMid,
    TopRight,
    BottomLeft,
    BottomMid,
    BottomRight,
    LeftMid,
    RightMid,
    Center,
};

enum class ui_flex_flow : uint8_t { None, Row, Column, RowReverse, ColumnReverse };
enum class ui_flex_place : uint8_t { Start, End, Center, SpaceEvenly, SpaceAround, SpaceBetween };
enum class ui_grad_dir : uint8_t { None, Hor };
enum class ui_text_align : uint8_t { Auto, Left, Center, Right };

union ui_style_value {
    int32_t num;
    ui_color color;
    const void* ptr;
};

// States an object can be in; a style entry applies when all its state bits are set.
enum ui_state : uint16_t {
    UI_STATE_DEFAULT = 0,
    UI_STATE_FOCUSED = 1 << 1,
    UI_STATE_EDITED = 1 << 3,
    UI_STATE_DISABLED = 1 << 7,
};

enum ui_part : uint32_t {
    UI_PART_MAIN = 0,
    UI_PART_SCROLLBAR = 0x010000,
    UI_PART_INDICATOR = 0x020000,
};

// Selector: part | state.
using ui_selector = uint32_t;

struct ui_style_entry_value {
    ui_prop prop;
    ui_style_value value;
};

struct ui_style {
    ui_style_entry_value* props;
    uint16_t count;
    uint16_t cap;
};

void ui_style_init(ui_style* style);
void ui_style_reset(ui_style* style);  // frees the property array
void ui_style_set(ui_style* style, ui_prop prop, ui_style_value value);
bool ui_style_get(const ui_style* style, ui_prop prop, ui_style_value* out);
bool ui_style_remove(ui_style* style, ui_prop prop);

// Typed setters for the common properties.
inline void ui_style_set_num(ui_style* s, ui_prop p, int32_t v) {
    ui_style_set(s, p, {.num = v});
}
inline void ui_style_set_color(ui_style* s, ui_prop p, ui_color c) {
    ui_style_value v{.num = 0};
    v.color = c;
    ui_style_set(s, p, v);
}
inline void ui_style_set_font(ui_style* s, const ui_font* f) {
    ui_style_set(s, UI_PROP_TEXT_FONT, {.ptr = f});
}
void ui_style_set_pad_all(ui_style* s, int32_t pad);

bool ui_prop_inherits(ui_prop prop);
ui_style_value ui_prop_default(ui_prop prop);
