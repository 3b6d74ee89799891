/*
 * Looks up glyphs by code point, decodes UTF-8 one code point at a time, and adds up glyph
 * advances to measure a string. A glyph the font lacks falls back to '?', so measuring always gets
 * a glyph.
 */
#include "ui/font.h"

const ui_glyph* ui_font_glyph(const ui_font* font, uint32_t cp) {
    // Printable ASCII is stored first and in order.
    if (cp >= 0x20 && cp < 0x7F && cp - 0x20 < font->glyph_count &&
        font->glyphs[cp - 0x20].code_point == cp)
        return &font->glyphs[cp - 0x20];
    // This is a lower-bound binary search, so glyphs must be sorted by code_point; lo ends at the
    // first glyph not below cp.
    uint32_t lo = 0, hi = font->glyph_count;
    while (lo < hi) {
        uint32_t mid = (lo + hi) / 2;
        if (font->glyphs[mid].code_point < cp)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo < font->glyph_count && font->glyphs[lo].code_point == cp) return &font->glyphs[lo];
    // An unknown code point gets the '?' glyph, and a font without '?' gets its first glyph.
    return cp == '?' ? &font->glyphs[0] : ui_font_glyph(font, '?');
}

bool ui_font_has(const ui_font* font, uint32_t cp) {
    const ui_glyph* g = ui_font_glyph(font, cp);
    return g->code_point == cp;
}

uint32_t ui_utf8_next(std::string_view s, size_t* i) {
    size_t p = *i;
    if (p >= s.size()) return 0;
    uint8_t c = uint8_t(s[p]);
    if (c < 0x80) {
        *i = p + 1;
        return c;
    }
    int len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    // A bad lead byte, or a sequence cut off by the end, yields U+FFFD and skips only one byte, so
    // decoding starts again at the next byte.
    if (len == 0 || p + len > s.size()) {
        *i = p + 1;
        return 0xFFFD;
    }
    // 0x7F >> len keeps the payload bits of the lead byte. For example, C3 A9 gives (0x03 << 6) |
    // 0x29 = 0xE9.
    uint32_t cp = c & (0x7F >> len);
    for (int k = 1; k < len; k++) {
        uint8_t cc = uint8_t(s[p + k]);
        if ((cc & 0xC0) != 0x80) {
            *i = p + 1;
            return 0xFFFD;
        }
        cp = (cp << 6) | (cc & 0x3F);
    }
    *i = p + len;
    return cp;
}

int32_t ui_text_width(const ui_font* font, std::string_view text, int32_t letter_space) {
    int32_t w = 0;
    size_t i = 0;
    bool any = false;
    while (i < text.size()) {
        uint32_t cp = ui_utf8_next(text, &i);
        w += ui_font_glyph(font, cp)->adv_w + letter_space;
        any = true;
    }
    // Spacing goes only between glyphs: two glyphs of advance 5 with spacing 1 give 5 + 1 + 5 =
    // 11.
    return any ? w - letter_space : 0;
}
