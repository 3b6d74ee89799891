/*
 * Converts packed hexadecimal colours into `Color` and maps each `GuiFont` to its toolkit font
 * through a table in enum order.
 */
#include "gui_types.h"

#include "mirt/core/check.h"

Color color_hex_to_rgb(uint32_t rgb) {
    mirt_check(rgb <= 0xFFFFFF);
    // For example, 0x336699 gives b = 0x99, g = 0x66, r = 0x33 and a = 0xFF.
    return Color{uint8_t(rgb), uint8_t(rgb >> 8), uint8_t(rgb >> 16), 0xFF};
}

Color color_hexa_to_rgb(uint32_t rgba) {
    // Every 32-bit value is accepted. For example, 0x33669980 gives r = 0x33, g = 0x66, b = 0x99
    // and a = 0x80.
    return Color{uint8_t(rgba >> 8), uint8_t(rgba >> 16), uint8_t(rgba >> 24), uint8_t(rgba)};
}

const ui_font* gui_font_to_lvgl(GuiFont font) {
    // Entries must stay in the same order as the `GuiFont` values, since the enum is used as the
    // index.
    static const ui_font* const FONTS[GuiFontMax] = {
        &ui_font_ark_numerals_condensed_10,
        &ui_font_ark_numerals_regular_10,
        &ui_font_ark_numerals_small_10,
        &ui_font_ark_regular_10,
        &ui_font_ark_regular_20,
        &ui_font_bf_4x5,
        &ui_font_bf_5x7_condensed_numerals,
        &ui_font_bf_5x7,
        &ui_font_bf_7x10,
        &ui_font_cubic_12,
        &ui_font_somybmp_7,
        &ui_font_tiny_6,
        &ui_font_tiny5_8,
    };
    mirt_check(font < GuiFontMax);
    return FONTS[font];
}
