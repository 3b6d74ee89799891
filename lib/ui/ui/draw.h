// Drawing primitives over a display buffer (RGB888 or L8) clipped to an area.
#pragma once

#include <cstdint>

#include "ui/font.h"
#include "ui/types.h"

struct ui_draw_ctx {
    uint8_t* buf;
    uint32_t stride;
    ui_cf cf;              // RGB888, L8 or ARGB8888_PREMULTIPLIED
    int32_t buf_x, buf_y;  // display coordinates of buffer pixel (0, 0)
    ui_area clip;          // display coordinates; never outside the buffer
    ui_blend blend;        // blend mode of the object being drawn (and its subtree)
    // Opacity of the object being drawn and its subtree, applied on top of every primitive's own.
    ui_opa opa = UI_OPA_COVER;
};

struct ui_rect_dsc {
    ui_color bg_color = UI_COLOR_WHITE;
    ui_opa bg_opa = UI_OPA_COVER;
    ui_color grad_color = UI_COLOR_WHITE;
    bool grad_hor = false;
    int32_t radius = 0;
    ui_color border_color = UI_COLOR_BLACK;
    int32_t border_width = 0;
    ui_opa border_opa = UI_OPA_COVER;
    ui_blend blend = ui_blend::Normal;
};

// A read-only image: pixels in a colour format, rows `stride` bytes apart. Indexed formats
// have their palette (4 bytes per entry: b, g, r, a) at `data`, pixels after it.
struct ui_image_dsc {
    ui_cf cf;
    uint16_t w, h;
    uint32_t stride;
    const uint8_t* data;
    uint32_t data_size;
};

struct ui_image_draw_dsc {
    ui_opa opa = UI_OPA_COVER;
    ui_color recolor = UI_COLOR_BLACK;
    ui_opa recolor_opa = UI_OPA_TRANSP;
    ui_blend blend = ui_blend::Normal;
    int32_t scale = 1;  // integer magnification, nearest neighbour
};

void ui_draw_rect(ui_draw_ctx* ctx, const ui_area& area, const ui_rect_dsc& dsc);
void ui_draw_image(ui_draw_ctx* ctx, const ui_area& area, const ui_image_dsc& img,
                   const ui_image_draw_dsc& dsc);
// Draws one glyph with its pen position at (x, line_top).
void ui_draw_glyph(ui_draw_ctx* ctx, const ui_font* font, const ui_glyph* g, int32_t x,
                   int32_t line_top, ui_color color, ui_opa opa, ui_blend blend);
void ui_draw_pixel(ui_draw_ctx* ctx, int32_t x, int32_t y, ui_color color, ui_opa opa,
                   ui_blend blend);

// Reads the colour and alpha of pixel (x, y) of an image; false outside it.
bool ui_image_get_px(const ui_image_dsc& img, int32_t x, int32_t y, ui_color* c, ui_opa* a);
