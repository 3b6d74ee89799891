/*
 * Implements a widget that owns an RGB888 pixel buffer, allocated in `canvas_alloc` and attached
 * to an inner toolkit canvas, and freed in the destructor. Clear, fill, pixel and line calls write
 * to the buffer directly. Rectangles need the draw layer that the outermost `canvas_draw_begin`
 * opens and the outermost `canvas_draw_end` finishes; `layer_depth` counts the nesting. A delete
 * event that finds a layer still open finishes it before the inner canvas is destroyed.
 */
#include "canvas.h"

#include <cstring>

#include "mirt/core/check.h"
#include "mirt/core/memmgr.h"
#include "ui/canvas.h"

struct Canvas : Widget {
    ui_obj* canvas;
    // Owned by the widget and sized width × height × `BYTES_PER_PIXEL`; freed by the destructor.
    uint8_t* buffer;
    uint32_t width;
    uint32_t height;
    Color fill_color;
    Color line_color;
    uint32_t line_width;
    // Non-null only between the outermost begin and its matching end.
    ui_canvas_layer* layer;
    uint32_t layer_depth;
};

namespace {

// For example, a 72 × 16 canvas needs 72 × 16 × 3 = 3456 bytes.
constexpr uint32_t BYTES_PER_PIXEL = 3;

void canvas_constructor(ui_obj* obj) {
    auto* canvas = static_cast<Canvas*>(obj);
    ui_obj_remove_flag(canvas, UI_OBJ_FLAG_SCROLLABLE);
    canvas->canvas = ui_canvas_create(canvas);
    canvas->fill_color = color_hex_to_rgb(0xFFFFFF);
    canvas->line_color = color_hex_to_rgb(0xFFFFFF);
    canvas->line_width = 1;
}

// Deletion starts: the inner canvas still exists, so a bracket left open can be closed (and
// its layer freed) before the children go.
void canvas_event(ui_obj* obj, ui_event* event) {
    auto* canvas = static_cast<Canvas*>(obj);
    if (event->code != UI_EVENT_DELETE || !canvas->layer) return;
    ui_canvas_finish_layer(canvas->layer);
    canvas->layer = nullptr;
    canvas->layer_depth = 0;
}

void canvas_destructor(ui_obj* obj) {
    mirt_free(static_cast<Canvas*>(obj)->buffer);
}

}  // namespace

const ui_class canvas_lvgl_class =
    widget_class("canvas", sizeof(Canvas), canvas_constructor, canvas_destructor, canvas_event);

Canvas* canvas_alloc(Widget* parent, uint32_t width, uint32_t height) {
    // Each dimension must lie between 1 and 32767; anything else is fatal.
    mirt_check(width != 0 && height != 0 && width <= INT16_MAX && height <= INT16_MAX);
    auto* canvas = static_cast<Canvas*>(widget_alloc_class(&canvas_lvgl_class, parent));
    canvas->width = width;
    canvas->height = height;
    canvas->buffer = static_cast<uint8_t*>(mirt_malloc(size_t(width) * height * BYTES_PER_PIXEL));
    ui_canvas_set_buffer(canvas->canvas, canvas->buffer, int32_t(width), int32_t(height),
                         ui_cf::RGB888);
    return canvas;
}

void canvas_free(Canvas* canvas) {
    widget_free(canvas);
}

Widget* canvas_get_base(Canvas* canvas) {
    mirt_check(canvas);
    return canvas;
}

Canvas* canvas_set_fill_color(Canvas* canvas, Color color) {
    mirt_check(canvas);
    canvas->fill_color = color;
    return canvas;
}

Canvas* canvas_set_line_color(Canvas* canvas, Color color) {
    mirt_check(canvas);
    canvas->line_color = color;
    return canvas;
}

void canvas_set_line_width(Canvas* canvas, uint32_t width) {
    mirt_check(canvas);
    canvas->line_width = width;
}

void canvas_clear(Canvas* canvas) {
    mirt_check(canvas);
    // All bytes zero is black. The invalidate is needed because this bypasses the toolkit's
    // drawing calls.
    memset(canvas->buffer, 0, size_t(canvas->width) * canvas->height * BYTES_PER_PIXEL);
    ui_obj_invalidate(canvas->canvas);
}

void canvas_fill(Canvas* canvas) {
    mirt_check(canvas);
    ui_canvas_fill_bg(canvas->canvas, color_to_ui(canvas->fill_color), canvas->fill_color.a);
}

void canvas_draw_pixel(Canvas* canvas, int32_t x, int32_t y, Color color) {
    mirt_check(canvas);
    ui_canvas_set_px(canvas->canvas, x, y, color_to_ui(color), color.a);
}

void canvas_draw_line(Canvas* canvas, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    mirt_check(canvas);
    ui_canvas_draw_line(canvas->canvas, x1, y1, x2, y2, color_to_ui(canvas->line_color),
                        canvas->line_color.a, int32_t(canvas->line_width));
}

void canvas_draw_begin(Canvas* canvas) {
    mirt_check(canvas);
    // The post-increment opens the layer only when the depth goes from 0 to 1. For begin, begin,
    // end, end the depth runs 1, 2, 1, 0: the layer is created at the first begin and finished at
    // the last end.
    if (canvas->layer_depth++ == 0) canvas->layer = ui_canvas_init_layer(canvas->canvas);
}

void canvas_draw_end(Canvas* canvas) {
    // An end without a matching begin is fatal.
    mirt_check(canvas && canvas->layer_depth > 0);
    if (--canvas->layer_depth > 0) return;
    ui_canvas_finish_layer(canvas->layer);
    canvas->layer = nullptr;
}

void canvas_draw_rect(Canvas* canvas, int32_t x, int32_t y, uint32_t width, uint32_t height,
                      bool fill) {
    mirt_check(canvas);
    // Without an open layer, or at zero size, the call returns without drawing. A zero size would
    // otherwise give an area whose right edge lies left of `x`.
    if (!canvas->layer || width == 0 || height == 0) return;
    ui_rect_dsc dsc;
    dsc.bg_color = color_to_ui(canvas->fill_color);
    // An unfilled rectangle draws only its border, over a transparent background.
    dsc.bg_opa = fill ? canvas->fill_color.a : UI_OPA_TRANSP;
    dsc.border_color = color_to_ui(canvas->line_color);
    dsc.border_opa = canvas->line_color.a;
    dsc.border_width = int32_t(canvas->line_width);
    // Corners are inclusive, and the arithmetic is done in 64 bits so that large sizes cannot
    // overflow. For example, x = 10 and width = 5 give x2 = 14.
    const ui_area area = {x, y, int32_t(int64_t(x) + width - 1), int32_t(int64_t(y) + height - 1)};
    ui_canvas_layer_rect(canvas->layer, area, dsc);
}

const uint8_t* canvas_get_buffer(const Canvas* canvas) {
    mirt_check(canvas);
    return canvas->buffer;
}
