// Canvas: a caller buffer shown as an image, with pixel, line and layered rectangle drawing.
#include "ui/canvas.h"

#include <cstdlib>
#include <cstring>

#include "src/internal.h"
#include "ui/hooks.h"

using namespace ui_internal;

namespace {

struct ui_canvas : ui_obj {
    ui_image_dsc img;
};
ui_canvas* C(ui_obj* o) {
    return static_cast<ui_canvas*>(o);
}
const ui_canvas* C(const ui_obj* o) {
    return static_cast<const ui_canvas*>(o);
}

// Bytes per pixel for the three accepted formats; anything else counts as 4.
uint32_t bytes_pp(ui_cf cf) {
    return cf == ui_cf::L8 ? 1 : cf == ui_cf::RGB888 ? 3 : 4;
}

void constructor(ui_obj* o) {
    o->flags &= ~(UI_OBJ_FLAG_CLICKABLE | UI_OBJ_FLAG_SCROLLABLE);
}

// The natural content size is the buffer's pixel size.
void content_size(ui_obj* o, int32_t, int32_t* w, int32_t* h) {
    *w = C(o)->img.w;
    *h = C(o)->img.h;
}

void draw(ui_obj* o, ui_draw_ctx* ctx) {
    const ui_canvas* c = C(o);
    if (!c->img.data) return;
    ui_image_draw_dsc d;
    d.opa = ui_opa(ui_obj_get_style_num(o, UI_PROP_IMAGE_OPA));
    d.recolor = ui_obj_get_style_color(o, UI_PROP_IMAGE_RECOLOR);
    d.recolor_opa = ui_opa(ui_obj_get_style_num(o, UI_PROP_IMAGE_RECOLOR_OPA));
    d.blend = ctx->blend;
    ui_draw_image(ctx, content_area(o), c->img, d);
}

// A drawing context that writes straight into the canvas buffer, with its origin at 0,0 and the
// whole image as the clip.
ui_draw_ctx buffer_ctx(ui_canvas* c) {
    return ui_draw_ctx{const_cast<uint8_t*>(c->img.data),         c->img.stride,   c->img.cf, 0, 0,
                       ui_area{0, 0, c->img.w - 1, c->img.h - 1}, ui_blend::Normal};
}

}  // namespace

const ui_class ui_canvas_class = {&ui_obj_class, "canvas", sizeof(ui_canvas), constructor, nullptr,
                                  nullptr,       draw,     content_size};

ui_obj* ui_canvas_create(ui_obj* parent) {
    return ui_obj_class_create(&ui_canvas_class, parent);
}

// Writes pixel `x` of the row `p` in the canvas's colour format (ARGB8888 premultiplied).
static inline void store_px(ui_cf cf, uint8_t* p, int32_t x, ui_color color, ui_opa opa) {
    // L8 stores the luma and RGB888 ignores opa; the 4-byte case scales each channel by opa, so
    // red 255 at opa 128 stores 128 with alpha 128.
    switch (cf) {
        case ui_cf::L8:
            p[x] = ui_color_luma(color);
            break;
        case ui_cf::RGB888:
            p[x * 3] = color.b;
            p[x * 3 + 1] = color.g;
            p[x * 3 + 2] = color.r;
            break;
        default:
            p[x * 4] = uint8_t(ui_div255(color.b * uint32_t(opa)));
            p[x * 4 + 1] = uint8_t(ui_div255(color.g * uint32_t(opa)));
            p[x * 4 + 2] = uint8_t(ui_div255(color.r * uint32_t(opa)));
            p[x * 4 + 3] = opa;
    }
}

// Rows are packed without padding, so stride is width times bytes per pixel: 72 px of RGB888 gives
// 216. The size change also marks the layout dirty.
void ui_canvas_set_buffer(ui_obj* o, uint8_t* buf, int32_t w, int32_t h, ui_cf cf) {
    UI_CHECK(ui_obj_is_kind_of(o, &ui_canvas_class) && buf && w > 0 && h > 0);
    UI_CHECK(cf == ui_cf::RGB888 || cf == ui_cf::L8 || cf == ui_cf::ARGB8888_PREMULTIPLIED);
    uint32_t stride = uint32_t(w) * bytes_pp(cf);
    C(o)->img = ui_image_dsc{cf, uint16_t(w), uint16_t(h), stride, buf, stride * uint32_t(h)};
    ui_obj_invalidate(o);
    mark_layout_dirty(o);
}

uint8_t* ui_canvas_get_buffer(const ui_obj* o) {
    return const_cast<uint8_t*>(C(o)->img.data);
}
const ui_image_dsc* ui_canvas_get_image(const ui_obj* o) {
    return &C(o)->img;
}

void ui_canvas_fill_bg(ui_obj* o, ui_color color, ui_opa opa) {
    ui_canvas* c = C(o);
    UI_CHECK(c->img.data);
    uint8_t* buf = const_cast<uint8_t*>(c->img.data);
    // Writes every pixel directly and invalidates once at the end.
    for (uint32_t y = 0; y < c->img.h; y++) {
        uint8_t* p = buf + y * c->img.stride;
        for (uint32_t x = 0; x < c->img.w; x++) {
            store_px(c->img.cf, p, x, color, opa);
        }
    }
    ui_obj_invalidate(o);
}

void ui_canvas_set_px(ui_obj* o, int32_t x, int32_t y, ui_color color, ui_opa opa) {
    ui_canvas* c = C(o);
    // Out-of-range coordinates, and a canvas without a buffer, are ignored silently.
    if (!c->img.data || x < 0 || y < 0 || x >= c->img.w || y >= c->img.h) return;
    uint8_t* p = const_cast<uint8_t*>(c->img.data) + size_t(y) * c->img.stride;
    store_px(c->img.cf, p, x, color, opa);
    ui_obj_invalidate(o);
}

bool ui_canvas_get_px(const ui_obj* o, int32_t x, int32_t y, ui_color* color, ui_opa* opa) {
    return ui_image_get_px(C(o)->img, x, y, color, opa);
}

// A Bresenham walk from (x1,y1) to (x2,y2), both ends included. Thickness spreads across the major
// axis: mostly horizontal lines grow vertically, steep ones horizontally. half splits width around
// the centre, so width 3 covers -1..1, width 4 covers -1..2, and width 0 or less draws nothing.
// Every pixel goes through ui_canvas_set_px, so off-canvas parts are dropped and each pixel
// invalidates the canvas.
void ui_canvas_draw_line(ui_obj* o, int32_t x1, int32_t y1, int32_t x2, int32_t y2, ui_color color,
                         ui_opa opa, int32_t width) {
    int32_t dx = abs(x2 - x1), dy = -abs(y2 - y1);
    int32_t sx = x1 < x2 ? 1 : -1, sy = y1 < y2 ? 1 : -1;
    int32_t err = dx + dy;
    int32_t half = (width - 1) / 2;
    while (true) {
        for (int32_t k = -half; k <= (width - 1) - half; k++) {
            if (dx >= -dy)
                ui_canvas_set_px(o, x1, y1 + k, color, opa);
            else
                ui_canvas_set_px(o, x1 + k, y1, color, opa);
        }
        if (x1 == x2 && y1 == y2) break;
        int32_t e2 = 2 * err;
        // err tracks the distance from the ideal line; comparing twice the error with dy and dx
        // decides a step in x, in y, or in both.
        if (e2 >= dy) {
            err += dy;
            x1 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y1 += sy;
        }
    }
}

// Rectangles are recorded in order and drawn into the buffer only when the layer is finished.
struct ui_canvas_layer {
    ui_obj* canvas;
    struct Shape {
        ui_area area;
        ui_rect_dsc dsc;
    };
    Shape* shapes;
    uint32_t count, cap;
};

// Requires a canvas that already has a buffer; the returned layer lives until
// ui_canvas_finish_layer.
ui_canvas_layer* ui_canvas_init_layer(ui_obj* o) {
    UI_CHECK(ui_obj_is_kind_of(o, &ui_canvas_class) && C(o)->img.data);
    ui_canvas_layer* l = static_cast<ui_canvas_layer*>(ui_malloc(sizeof(ui_canvas_layer)));
    l->canvas = o;
    return l;
}

void ui_canvas_layer_rect(ui_canvas_layer* l, const ui_area& area, const ui_rect_dsc& dsc) {
    // Capacity doubles from 4 each time the array is full.
    if (l->count == l->cap) {
        l->cap = l->cap ? l->cap * 2 : 4;
        l->shapes = static_cast<ui_canvas_layer::Shape*>(
            ui_realloc(l->shapes, l->cap * sizeof(ui_canvas_layer::Shape)));
    }
    l->shapes[l->count++] = ui_canvas_layer::Shape{area, dsc};
}

// Draws the recorded rectangles in order, later ones over earlier ones, invalidates once, frees
// the layer and returns how many were drawn; the layer pointer is invalid afterwards.
uint32_t ui_canvas_finish_layer(ui_canvas_layer* l) {
    ui_canvas* c = C(l->canvas);
    ui_draw_ctx ctx = buffer_ctx(c);
    for (uint32_t i = 0; i < l->count; i++) ui_draw_rect(&ctx, l->shapes[i].area, l->shapes[i].dsc);
    uint32_t n = l->count;
    ui_obj_invalidate(l->canvas);
    ui_free(l->shapes);
    ui_free(l);
    return n;
}
