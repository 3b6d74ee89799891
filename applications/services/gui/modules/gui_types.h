// Value types shared by the GUI modules: colours with opacity, alignments and the font list.
#pragma once

#include <cstdint>

#include "ui/font.h"
#include "ui/types.h"

// A colour with its opacity; `a` becomes the style opacity wherever a module takes a Color.
struct Color {
    uint8_t b;
    uint8_t g;
    uint8_t r;
    uint8_t a;
    bool operator==(const Color&) const = default;
};
static_assert(sizeof(Color) == 4);

// 0xRRGGBB, fully opaque; a value above 0xFFFFFF is fatal.
Color color_hex_to_rgb(uint32_t rgb);
// 0xRRGGBBAA: the last byte is the opacity.
Color color_hexa_to_rgb(uint32_t rgba);

inline ui_color color_to_ui(Color color) {
    return ui_color{color.b, color.g, color.r};
}

// The same order as the toolkit's ui_align.
typedef enum : uint8_t {
    AlignDefault = 0,
    AlignTopLeft = 1,
    AlignTopMid = 2,
    AlignTopRight = 3,
    AlignBottomLeft = 4,
    AlignBottomMid = 5,
    AlignBottomRight = 6,
    AlignLeftMid = 7,
    AlignRightMid = 8,
    AlignCenter = 9,
    AlignMax = 10,
} Align;

// The bitmap fonts built into the firmware (lv_font_ark_regular_12 has no value here: the
// screens that need it use ui_font_ark_regular_12 directly).
typedef enum : uint8_t {
    GuiFontArkNumeralsCondensed10 = 0,
    GuiFontArkNumeralsRegular10 = 1,
    GuiFontArkNumeralsSmall10 = 2,
    GuiFontArkRegular10 = 3,
    GuiFontArkRegular20 = 4,
    GuiFontBf4x5 = 5,
    GuiFontBf5x7CondensedNumerals = 6,
    GuiFontBf5x7 = 7,
    GuiFontBf7x10 = 8,
    GuiFontCubic12 = 9,
    GuiFontSomybmp7 = 10,
    GuiFontTiny6 = 11,
    GuiFontTiny5_8 = 12,
    GuiFontMax = 13,
} GuiFont;

// The toolkit font of a GuiFont; GuiFontMax and above are fatal.
const ui_font* gui_font_to_lvgl(GuiFont font);
