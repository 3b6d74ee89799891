// Canvas: an object showing a pixel buffer the caller can draw into (RGB888, L8 or
// premultiplied ARGB8888), with direct pixel and line drawing and a draw layer for rectangles.
#pragma once

#include "ui/draw.h"
#include "ui/obj.h"

extern const ui_class ui_canvas_class;

ui_obj* ui_canvas_create(ui_obj* parent);
// Binds a caller-owned buffer of w x h pixels (rows packed) in the given format.
void ui_canvas_set_buffer(ui_obj* canvas, uint8_t* buf, int32_t w, int32_t h, ui_cf cf);
uint8_t* ui_canvas_get_buffer(const ui_obj* canvas);
const ui_image_dsc* ui_canvas_get_image(const ui_obj* canvas);
void ui_canvas_fill_bg(ui_obj* canvas, ui_color color, ui_opa opa);
void ui_canvas_set_px(ui_obj* canvas, int32_t x, int32_t y, ui_color color, ui_opa opa);
bool ui_canvas_get_px(const ui_obj* canvas, int32_t x, int32_t y, ui_color* color, ui_opa* opa);
// Bresenham line, end points included.
void ui_canvas_draw_line(ui_obj* canvas, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                         ui_color color, ui_opa opa, int32_t width);

// A draw layer over the canvas: queued shapes are rendered by ui_canvas_finish_layer.
struct ui_canvas_layer;
ui_canvas_layer* ui_canvas_init_layer(ui_obj* canvas);
void ui_canvas_layer_rect(ui_canvas_layer* layer, const ui_area& area, const ui_rect_dsc& dsc);
// Renders what was queued, invalidates the canvas and frees the layer. Returns shapes drawn.
uint32_t ui_canvas_finish_layer(ui_canvas_layer* layer);
