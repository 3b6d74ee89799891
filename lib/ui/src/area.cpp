/*
 * Rectangle maths on inclusive corner coordinates, plus per-format pixel sizes used by the drawing
 * and display code. Intersection, union and containment only compare corners with min and max, and
 * bits per pixel and palette bytes are looked up per colour format.
 */
#include <algorithm>

#include "ui/types.h"

// The overlap is written even when empty, so callers rely on the return value; for {0,0,9,9} and
// {5,5,20,20} the result is {5,5,9,9}.
bool ui_area_intersect(ui_area* out, const ui_area& a, const ui_area& b) {
    ui_area r{std::max(a.x1, b.x1), std::max(a.y1, b.y1), std::min(a.x2, b.x2),
              std::min(a.y2, b.y2)};
    *out = r;
    return !r.empty();
}

// The bounding box of both, which can include pixels that lie in neither.
ui_area ui_area_join(const ui_area& a, const ui_area& b) {
    return ui_area{std::min(a.x1, b.x1), std::min(a.y1, b.y1), std::max(a.x2, b.x2),
                   std::max(a.y2, b.y2)};
}

bool ui_area_contains(const ui_area& o, const ui_area& i) {
    return i.x1 >= o.x1 && i.y1 >= o.y1 && i.x2 <= o.x2 && i.y2 <= o.y2;
}

// Unlisted formats give 0.
uint32_t ui_cf_bpp(ui_cf cf) {
    switch (cf) {
        case ui_cf::L8:
        case ui_cf::A8:
        case ui_cf::I8:
            return 8;
        case ui_cf::I1:
            return 1;
        case ui_cf::I2:
            return 2;
        case ui_cf::I4:
            return 4;
        case ui_cf::RGB888:
            return 24;
        case ui_cf::ARGB8888:
        case ui_cf::XRGB8888:
        case ui_cf::ARGB8888_PREMULTIPLIED:
            return 32;
        case ui_cf::RGB565:
            return 16;
        case ui_cf::RGB565A8:
            return 16;  // plus an A8 plane after the colour plane
        case ui_cf::AL88:
            return 16;
        default:
            return 0;
    }
}

// Four bytes per palette entry, with one entry per index value: 2 for I1 up to 256 for I8.
// Non-indexed formats have no palette.
uint32_t ui_cf_palette_size(ui_cf cf) {
    switch (cf) {
        case ui_cf::I1:
            return 2 * 4;
        case ui_cf::I2:
            return 4 * 4;
        case ui_cf::I4:
            return 16 * 4;
        case ui_cf::I8:
            return 256 * 4;
        default:
            return 0;
    }
}
