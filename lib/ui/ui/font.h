// One-bit bitmap fonts. Glyphs are sorted by code point; printable ASCII comes first.
#pragma once

#include <cstdint>
#include <string_view>

struct ui_glyph {
    uint32_t code_point;
    uint32_t bitmap_index;  // first byte of the glyph's bits in the font's bitmap
    uint8_t adv_w;          // advance in pixels
    uint8_t box_w, box_h;   // ink box
    int8_t ofs_x;           // ink box left from the pen position
    int8_t ofs_y;           // ink box top from the line top
};

struct ui_font {
    const char* name;
    uint8_t line_height;
    uint8_t base_line;  // rows below the baseline
    const ui_glyph* glyphs;
    uint16_t glyph_count;
    const uint8_t* bitmap;  // row-major bits, MSB first, each glyph starting on a byte
};

// The glyph for a code point, or the font's "?" when it has none.
const ui_glyph* ui_font_glyph(const ui_font* font, uint32_t cp);
bool ui_font_has(const ui_font* font, uint32_t cp);

// Decodes one UTF-8 code point at *i and advances it; invalid bytes give U+FFFD.
uint32_t ui_utf8_next(std::string_view s, size_t* i);

// Width of a single line of text (no line breaks, no markup) with letter spacing.
int32_t ui_text_width(const ui_font* font, std::string_view text, int32_t letter_space);

extern const ui_font ui_font_ark_numerals_condensed_10;
extern const ui_font ui_font_ark_numerals_regular_10;
extern const ui_font ui_font_ark_numerals_small_10;
extern const ui_font ui_font_ark_regular_10;
extern const ui_font ui_font_ark_regular_12;
extern const ui_font ui_font_ark_regular_20;
extern const ui_font ui_font_bf_4x5;
extern const ui_font ui_font_bf_5x7_condensed_numerals;
extern const ui_font ui_font_bf_5x7;
extern const ui_font ui_font_bf_7x10;
extern const ui_font ui_font_cubic_12;
extern const ui_font ui_font_somybmp_7;
extern const ui_font ui_font_tiny_6;
extern const ui_font ui_font_tiny5_8;
