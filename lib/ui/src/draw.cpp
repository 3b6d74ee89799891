// Software rendering into RGB888, L8 and premultiplied ARGB8888 buffers.
#include "ui/draw.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Blends source s onto d per channel with coverage a. Normal mixes; Additive and Subtractive add
// or remove s scaled by a, clamped to 0..255; Multiply and Difference compute their result first
// and then mix it in by a. Example for Additive: d 200, s 100 and a 255 give 255 after clamping.
inline uint8_t blend8(uint8_t s, uint8_t d, ui_opa a, ui_blend mode) {
    switch (mode) {
        case ui_blend::Normal:
            return ui_mix8(s, d, a);
        case ui_blend::Additive:
            return uint8_t(std::min<uint32_t>(255, d + ui_div255(s * uint32_t(a))));
        case ui_blend::Subtractive:
            return uint8_t(std::max<int32_t>(0, int32_t(d) - int32_t(ui_div255(s * uint32_t(a)))));
        case ui_blend::Multiply:
            return ui_mix8(uint8_t(ui_div255(s * uint32_t(d))), d, a);
        case ui_blend::Difference:
            return ui_mix8(uint8_t(s > d ? s - d : d - s), d, a);
    }
    return d;
}

// Writes one pixel at buffer column bx: L8 takes the precomputed luma, RGB888 stores the bytes in
// b, g, r order, and the premultiplied format also updates alpha. Other formats are left
// untouched.
inline void put_px(const ui_draw_ctx* ctx, uint8_t* row, int32_t bx, ui_color c, uint8_t luma,
                   ui_opa a, ui_blend mode) {
    switch (ctx->cf) {
        case ui_cf::L8:
            row[bx] = blend8(luma, row[bx], a, mode);
            break;
        case ui_cf::RGB888: {
            uint8_t* p = row + bx * 3;
            p[0] = blend8(c.b, p[0], a, mode);
            p[1] = blend8(c.g, p[1], a, mode);
            p[2] = blend8(c.r, p[2], a, mode);
            break;
        }
        case ui_cf::ARGB8888_PREMULTIPLIED: {
            uint8_t* p = row + bx * 4;
            // premultiplied "source over"; other modes act on the colour like on opaque targets
            if (mode == ui_blend::Normal) {
                // Source over on premultiplied channels: dst = src*a + dst*(1-a) and alpha = a +
                // dst_alpha*(1-a), so a of 128 over alpha 255 stays 255 (128 + 127).
                p[0] = uint8_t(ui_div255(c.b * uint32_t(a)) + ui_div255(p[0] * uint32_t(255 - a)));
                p[1] = uint8_t(ui_div255(c.g * uint32_t(a)) + ui_div255(p[1] * uint32_t(255 - a)));
                p[2] = uint8_t(ui_div255(c.r * uint32_t(a)) + ui_div255(p[2] * uint32_t(255 - a)));
                p[3] = uint8_t(a + ui_div255(p[3] * uint32_t(255 - a)));
            } else {
                p[0] = blend8(c.b, p[0], a, mode);
                p[1] = blend8(c.g, p[1], a, mode);
                p[2] = blend8(c.r, p[2], a, mode);
                // Non-normal modes keep the larger of the two alphas.
                p[3] = std::max(p[3], a);
            }
            break;
        }
        default:
            break;
    }
}

// A primitive's own opacity under the group opacity of what is being drawn.
inline ui_opa group_opa(const ui_draw_ctx* ctx, ui_opa opa) {
    // Full group opacity returns opa unchanged; otherwise the two multiply, so 255 under a group
    // opacity of 128 gives 128.
    return ctx->opa == UI_OPA_COVER ? opa : ui_opa(ui_div255(opa * uint32_t(ctx->opa)));
}

// Rows are offset by the buffer's own origin buf_y; display and canvas contexts both use 0.
inline uint8_t* row_ptr(const ui_draw_ctx* ctx, int32_t y) {
    return ctx->buf + size_t(y - ctx->buf_y) * ctx->stride;
}

// Fills [xa, xb] of row y (display coordinates, already clipped) in one colour.
void fill_span(const ui_draw_ctx* ctx, int32_t y, int32_t xa, int32_t xb, ui_color c, ui_opa a,
               ui_blend mode) {
    uint8_t* row = row_ptr(ctx, y);
    int32_t b0 = xa - ctx->buf_x, b1 = xb - ctx->buf_x;
    uint8_t luma = ui_color_luma(c);
    // Opaque normal fills skip blending, using memset for L8 and a plain byte triple for RGB888;
    // every other case goes pixel by pixel.
    if (a == UI_OPA_COVER && mode == ui_blend::Normal) {
        if (ctx->cf == ui_cf::L8) {
            memset(row + b0, luma, size_t(b1 - b0 + 1));
            return;
        }
        if (ctx->cf == ui_cf::RGB888) {
            uint8_t* p = row + b0 * 3;
            for (int32_t x = b0; x <= b1; x++, p += 3) {
                p[0] = c.b;
                p[1] = c.g;
                p[2] = c.r;
            }
            return;
        }
    }
    for (int32_t x = b0; x <= b1; x++) put_px(ctx, row, x, c, luma, a, mode);
}

// The gradient spans the whole box, not just the drawn span, so clipped pieces line up: the mix
// weight runs from 0 at box.x1 to 255 at box.x2. For a box 101 pixels wide, span is 100 and x1 +
// 50 gets 127. A one-pixel box uses a span of 1 to avoid dividing by zero.
void grad_span(const ui_draw_ctx* ctx, int32_t y, int32_t xa, int32_t xb, const ui_area& box,
               const ui_rect_dsc& d, ui_opa a) {
    uint8_t* row = row_ptr(ctx, y);
    int32_t span = std::max(box.w() - 1, 1);
    for (int32_t x = xa; x <= xb; x++) {
        ui_opa mix = ui_opa(std::clamp((x - box.x1) * 255 / span, 0, 255));
        ui_color c = ui_color_mix(d.grad_color, d.bg_color, mix);
        put_px(ctx, row, x - ctx->buf_x, c, ui_color_luma(c), a, d.blend);
    }
}

// Horizontal inset of row `i` (from the top or bottom edge) of a rounded box of radius r.
int32_t corner_inset(int32_t r, int32_t i) {
    // Samples the circle at the centre of the row; radius 4 gives insets 2, 1, 0, 0 for rows 0 to
    // 3.
    if (i >= r) return 0;
    double yc = r - i - 0.5;
    double half = std::sqrt(double(r) * r - yc * yc);
    return r - int32_t(std::floor(half + 0.5));
}

}  // namespace

// Coordinates are in display space. Pixels outside the clip, or fully transparent after group
// opacity, are skipped.
void ui_draw_pixel(ui_draw_ctx* ctx, int32_t x, int32_t y, ui_color color, ui_opa opa,
                   ui_blend blend) {
    opa = group_opa(ctx, opa);
    if (x < ctx->clip.x1 || x > ctx->clip.x2 || y < ctx->clip.y1 || y > ctx->clip.y2 || !opa)
        return;
    put_px(ctx, row_ptr(ctx, y), x - ctx->buf_x, color, ui_color_luma(color), opa, blend);
}

// Draws row by row within the clip, with radius and border width each capped at half the smaller
// side. Each row has an outer span set by the corner inset and an inner span inside the border,
// whose corners use radius r - bw. The fill covers the inner span, and the border covers whatever
// lies between the two spans.
void ui_draw_rect(ui_draw_ctx* ctx, const ui_area& a, const ui_rect_dsc& dsc) {
    ui_rect_dsc d = dsc;
    d.bg_opa = group_opa(ctx, d.bg_opa);
    d.border_opa = group_opa(ctx, d.border_opa);
    ui_area clip;
    if (!ui_area_intersect(&clip, a, ctx->clip)) return;
    int32_t r = std::min({d.radius, a.w() / 2, a.h() / 2});
    r = std::max(r, 0);
    int32_t bw = std::min({d.border_width, a.w() / 2, a.h() / 2});
    bool fill = d.bg_opa > 0;
    bool border = bw > 0 && d.border_opa > 0;
    int32_t ri = std::max(r - bw, 0);
    for (int32_t y = clip.y1; y <= clip.y2; y++) {
        int32_t i = std::min(y - a.y1, a.y2 - y);
        int32_t inset = r ? corner_inset(r, i) : 0;
        int32_t xa = a.x1 + inset, xb = a.x2 - inset;
        // inner box (inside the border)
        bool inner_row = i >= bw;
        int32_t ia = xa, ib = xb;
        if (bw > 0) {
            if (inner_row) {
                int32_t ii = ri ? corner_inset(ri, i - bw) : 0;
                ia = a.x1 + bw + ii;
                ib = a.x2 - bw - ii;
            } else {
                ia = xb + 1;
                ib = xb;
            }
        }
        if (fill && ia <= ib) {
            int32_t fa = std::max(ia, clip.x1), fb = std::min(ib, clip.x2);
            if (fa <= fb) {
                if (d.grad_hor)
                    grad_span(ctx, y, fa, fb, a, d, d.bg_opa);
                else
                    fill_span(ctx, y, fa, fb, d.bg_color, d.bg_opa, d.blend);
            }
        }
        if (border) {
            // left part [xa, ia-1], right part [ib+1, xb]
            int32_t la = std::max(xa, clip.x1), lb = std::min(ia - 1, clip.x2);
            // With no inner span, the border runs across the whole outer span.
            if (ia > ib) lb = std::min(xb, clip.x2);
            if (la <= lb) fill_span(ctx, y, la, lb, d.border_color, d.border_opa, d.blend);
            if (ia <= ib) {
                int32_t ra = std::max(ib + 1, clip.x1), rb = std::min(xb, clip.x2);
                if (ra <= rb) fill_span(ctx, y, ra, rb, d.border_color, d.border_opa, d.blend);
            }
        }
    }
}

// Coordinates are image pixels, and a point outside the image returns false with the outputs
// unset. Indexed formats keep the palette, 4 bytes per entry, before the pixel rows. Formats
// without alpha report full opacity.
bool ui_image_get_px(const ui_image_dsc& img, int32_t x, int32_t y, ui_color* c, ui_opa* a) {
    if (x < 0 || y < 0 || x >= img.w || y >= img.h) return false;
    const uint8_t* pal = img.data;
    const uint8_t* px = img.data + ui_cf_palette_size(img.cf);
    const uint8_t* row = px + size_t(y) * img.stride;
    *a = UI_OPA_COVER;
    switch (img.cf) {
        case ui_cf::L8:
            *c = ui_color{row[x], row[x], row[x]};
            return true;
        case ui_cf::A8:
            *c = UI_COLOR_BLACK;
            *a = row[x];
            return true;
        case ui_cf::AL88:
            *c = ui_color{row[x * 2], row[x * 2], row[x * 2]};
            *a = row[x * 2 + 1];
            return true;
        case ui_cf::I1:
        case ui_cf::I2:
        case ui_cf::I4:
        case ui_cf::I8: {
            uint32_t bpp = ui_cf_bpp(img.cf);
            uint32_t bit = uint32_t(x) * bpp;
            // Indices are packed from the high bit: for I2, x = 1 starts at bit 2, so the byte
            // shifts right by 4 and the low two bits are kept.
            uint32_t idx = (row[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
            const uint8_t* e = pal + idx * 4;
            *c = ui_color{e[0], e[1], e[2]};
            *a = e[3];
            return true;
        }
        case ui_cf::RGB888:
            *c = ui_color{row[x * 3], row[x * 3 + 1], row[x * 3 + 2]};
            return true;
        case ui_cf::XRGB8888:
            *c = ui_color{row[x * 4], row[x * 4 + 1], row[x * 4 + 2]};
            return true;
        case ui_cf::ARGB8888:
            *c = ui_color{row[x * 4], row[x * 4 + 1], row[x * 4 + 2]};
            *a = row[x * 4 + 3];
            return true;
        case ui_cf::ARGB8888_PREMULTIPLIED: {
            const uint8_t* p = row + x * 4;
            *a = p[3];
            if (p[3] == 0) {
                *c = UI_COLOR_BLACK;
            } else {
                auto un = [&](uint8_t v) {
                    // Undoes premultiplication with rounding, clamped to 255; zero alpha gives
                    // black.
                    return uint8_t(std::min<uint32_t>(255, (v * 255u + p[3] / 2) / p[3]));
                };
                *c = ui_color{un(p[0]), un(p[1]), un(p[2])};
            }
            return true;
        }
        case ui_cf::RGB565:
        case ui_cf::RGB565A8: {
            // Little-endian 5-6-5, with each field widened by repeating its top bits, so 31 and 63
            // both become 255.
            uint16_t v = uint16_t(row[x * 2] | (row[x * 2 + 1] << 8));
            uint8_t r5 = v >> 11, g6 = (v >> 5) & 0x3F, b5 = v & 0x1F;
            *c = ui_color{uint8_t((b5 << 3) | (b5 >> 2)), uint8_t((g6 << 2) | (g6 >> 4)),
                          uint8_t((r5 << 3) | (r5 >> 2))};
            if (img.cf == ui_cf::RGB565A8) {
                // The RGB565A8 alpha plane follows the colour plane, one byte per pixel, with rows
                // stride / 2 bytes long.
                const uint8_t* alpha = px + size_t(img.stride) * img.h;
                *a = alpha[size_t(y) * (img.stride / 2) + x];
            }
            return true;
        }
        default:
            return false;
    }
}

// The image is scaled by an integer factor of at least 1 with nearest sampling, and cut to both
// the context clip and the target area. Same-format opaque copies use one memcpy per row; in every
// other case each source pixel is read, skipped if transparent, recoloured, scaled by opacity and
// blended.
void ui_draw_image(ui_draw_ctx* ctx, const ui_area& area, const ui_image_dsc& img,
                   const ui_image_draw_dsc& dsc) {
    ui_image_draw_dsc d = dsc;
    d.opa = group_opa(ctx, d.opa);
    int32_t s = std::max(d.scale, 1);
    ui_area full{area.x1, area.y1, area.x1 + img.w * s - 1, area.y1 + img.h * s - 1};
    ui_area clip;
    if (!ui_area_intersect(&clip, full, ctx->clip) || !ui_area_intersect(&clip, clip, area)) return;
    if (d.opa == 0) return;
    bool a8 = img.cf == ui_cf::A8;
    // plain copies of same-format images
    if (s == 1 && d.opa == UI_OPA_COVER && d.recolor_opa == 0 && d.blend == ui_blend::Normal &&
        ((img.cf == ui_cf::RGB888 && ctx->cf == ui_cf::RGB888) ||
         (img.cf == ui_cf::L8 && ctx->cf == ui_cf::L8))) {
        uint32_t bpp = img.cf == ui_cf::RGB888 ? 3 : 1;
        for (int32_t y = clip.y1; y <= clip.y2; y++) {
            const uint8_t* src =
                img.data + size_t(y - full.y1) * img.stride + (clip.x1 - full.x1) * bpp;
            memcpy(row_ptr(ctx, y) + (clip.x1 - ctx->buf_x) * bpp, src, size_t(clip.w()) * bpp);
        }
        return;
    }
    for (int32_t y = clip.y1; y <= clip.y2; y++) {
        uint8_t* row = row_ptr(ctx, y);
        int32_t sy = (y - full.y1) / s;
        for (int32_t x = clip.x1; x <= clip.x2; x++) {
            ui_color c;
            ui_opa a;
            if (!ui_image_get_px(img, (x - full.x1) / s, sy, &c, &a) || a == 0) continue;
            // A8 images act as masks: their colour always comes from recolor.
            if (a8)
                c = d.recolor;
            else if (d.recolor_opa)
                c = ui_color_mix(d.recolor, c, d.recolor_opa);
            if (d.opa != UI_OPA_COVER) a = ui_opa(ui_div255(a * uint32_t(d.opa)));
            put_px(ctx, row, x - ctx->buf_x, c, ui_color_luma(c), a, d.blend);
        }
    }
}

// Glyph bitmaps hold one bit per pixel, high bit first, packed row after row with no padding, so a
// pixel's bit index is its row times box_w plus its column. Set bits are drawn and clear ones
// skipped; opaque normal drawing writes L8 and RGB888 pixels directly.
void ui_draw_glyph(ui_draw_ctx* ctx, const ui_font* font, const ui_glyph* g, int32_t x,
                   int32_t line_top, ui_color color, ui_opa opa, ui_blend blend) {
    opa = group_opa(ctx, opa);
    if (!g->box_w || !g->box_h || !opa) return;
    int32_t gx = x + g->ofs_x, gy = line_top + g->ofs_y;
    ui_area box{gx, gy, gx + g->box_w - 1, gy + g->box_h - 1};
    ui_area clip;
    if (!ui_area_intersect(&clip, box, ctx->clip)) return;
    const uint8_t* bits = font->bitmap + g->bitmap_index;
    uint8_t luma = ui_color_luma(color);
    bool fast = opa == UI_OPA_COVER && blend == ui_blend::Normal;
    for (int32_t y = clip.y1; y <= clip.y2; y++) {
        uint8_t* row = row_ptr(ctx, y);
        uint32_t bit = uint32_t(y - gy) * g->box_w + uint32_t(clip.x1 - gx);
        for (int32_t px = clip.x1; px <= clip.x2; px++, bit++) {
            if (!((bits[bit >> 3] << (bit & 7)) & 0x80)) continue;
            int32_t bx = px - ctx->buf_x;
            if (fast && ctx->cf == ui_cf::L8) {
                row[bx] = luma;
            } else if (fast && ctx->cf == ui_cf::RGB888) {
                row[bx * 3] = color.b;
                row[bx * 3 + 1] = color.g;
                row[bx * 3 + 2] = color.r;
            } else {
                put_px(ctx, row, bx, color, luma, opa, blend);
            }
        }
    }
}
