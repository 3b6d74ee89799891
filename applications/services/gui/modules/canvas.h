// Canvas: a drawing surface for pushed content, an RGB888 buffer of a fixed size. Pixels and
// lines are written straight into the buffer; rectangles go through a draw layer and are drawn
// only between canvas_draw_begin and canvas_draw_end (which may nest).
#pragma once

#include <cstdint>

#include "gui/modules/gui_types.h"
#include "gui/modules/widget.h"

typedef struct Canvas Canvas;

extern const ui_class canvas_lvgl_class;

// Width and height must not be 0. Fill and line colour white, line width 1, opacities 255.
Canvas* canvas_alloc(Widget* parent, uint32_t width, uint32_t height);
void canvas_free(Canvas* canvas);
Widget* canvas_get_base(Canvas* canvas);

// The colours' `a` is their opacity.
Canvas* canvas_set_fill_color(Canvas* canvas, Color color);
Canvas* canvas_set_line_color(Canvas* canvas, Color color);
void canvas_set_line_width(Canvas* canvas, uint32_t width);
// Clears the buffer to black.
void canvas_clear(Canvas* canvas);
// The whole background in the fill colour and opacity.
void canvas_fill(Canvas* canvas);
// Points outside the canvas are ignored.
void canvas_draw_pixel(Canvas* canvas, int32_t x, int32_t y, Color color);
// Bresenham's line in the line colour and width, end points included.
void canvas_draw_line(Canvas* canvas, int32_t x1, int32_t y1, int32_t x2, int32_t y2);

void canvas_draw_begin(Canvas* canvas);
// The outermost end draws what was queued and invalidates the canvas.
void canvas_draw_end(Canvas* canvas);
// A border in the line colour, width and opacity, filled with the fill colour when `fill`.
// Outside a begin/end bracket it draws nothing.
void canvas_draw_rect(Canvas* canvas, int32_t x, int32_t y, uint32_t width, uint32_t height,
                      bool fill);

// The pixels (RGB888, rows packed), for tests and screen captures.
const uint8_t* canvas_get_buffer(const Canvas* canvas);
