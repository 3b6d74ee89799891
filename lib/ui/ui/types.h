// Basic value types of the UI toolkit: coordinates, areas, colours, opacity, colour formats.
#pragma once

#include <cstdint>

using ui_opa = uint8_t;
constexpr ui_opa UI_OPA_TRANSP = 0;
constexpr ui_opa UI_OPA_50 = 127;
constexpr ui_opa UI_OPA_COVER = 255;

// An RGB colour, bytes in memory order blue, green, red (the RGB888 pixel layout).
struct ui_color {
    uint8_t b, g, r;
    bool operator==(const ui_color&) const = default;
};

constexpr ui_color ui_color_hex(uint32_t rgb) {
    return ui_color{uint8_t(rgb), uint8_t(rgb >> 8), uint8_t(rgb >> 16)};
}
constexpr ui_color UI_COLOR_BLACK = ui_color_hex(0x000000);
constexpr ui_color UI_COLOR_WHITE = ui_color_hex(0xFFFFFF);

// Luminance 0..255 of a colour, as used for L8 targets.
constexpr uint8_t ui_color_luma(ui_color c) {
    return uint8_t((c.r * 77u + c.g * 150u + c.b * 29u) >> 8);
}

// Rounded division by 255 for products of two bytes.
constexpr uint32_t ui_div255(uint32_t v) {
    v += 128;
    return (v + (v >> 8)) >> 8;
}
constexpr uint8_t ui_mix8(uint8_t fg, uint8_t bg, ui_opa a) {
    return uint8_t(ui_div255(fg * uint32_t(a) + bg * uint32_t(255 - a)));
}
constexpr ui_color ui_color_mix(ui_color fg, ui_color bg, ui_opa a) {
    return ui_color{ui_mix8(fg.b, bg.b, a), ui_mix8(fg.g, bg.g, a), ui_mix8(fg.r, bg.r, a)};
}
// Towards black by `level`: 0 keeps the colour, 255 gives black.
constexpr ui_color ui_color_darken(ui_color c, ui_opa level) {
    return ui_color_mix(ui_color{0, 0, 0}, c, level);
}

// An inclusive rectangle in display coordinates.
struct ui_area {
    int32_t x1, y1, x2, y2;
    bool operator==(const ui_area&) const = default;
    int32_t w() const { return x2 - x1 + 1; }
    int32_t h() const { return y2 - y1 + 1; }
    bool empty() const { return x2 < x1 || y2 < y1; }
};

bool ui_area_intersect(ui_area* out, const ui_area& a, const ui_area& b);
ui_area ui_area_join(const ui_area& a, const ui_area& b);
bool ui_area_contains(const ui_area& outer, const ui_area& inner);
inline int32_t ui_area_size(const ui_area& a) {
    return a.empty() ? 0 : a.w() * a.h();
}

// Colour formats; the values are the colour format codes of the `.bin` image file.
enum class ui_cf : uint8_t {
    Unknown = 0x00,
    L8 = 0x06,
    I1 = 0x07,
    I2 = 0x08,
    I4 = 0x09,
    I8 = 0x0A,
    A8 = 0x0E,
    RGB888 = 0x0F,
    ARGB8888 = 0x10,
    XRGB8888 = 0x11,
    RGB565 = 0x12,
    RGB565A8 = 0x14,
    AL88 = 0x15,
    ARGB8888_PREMULTIPLIED = 0x1A,
};

// Bits per pixel of a format (0 for unknown ones).
uint32_t ui_cf_bpp(ui_cf cf);
// Bytes of palette in front of indexed pixel data (4 bytes per entry).
uint32_t ui_cf_palette_size(ui_cf cf);

// Difference: the absolute difference of source and target per channel, mixed in by opacity.
enum class ui_blend : uint8_t {
    Normal = 0,
    Additive = 1,
    Subtractive = 2,
    Multiply = 3,
    Difference = 4,
};
