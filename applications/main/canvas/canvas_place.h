// Where and for how long the canvas shows an element: the offset of a widget aligned inside its
// display so that the element's anchor point lands on (x, y), and the effective time-out.
#pragma once

#include <cstdint>

#include "applications/services/gui/modules/gui_types.h"

typedef enum : uint8_t {
    AlignBitmaskLeft = 1,
    AlignBitmaskHorCenter = 2,
    AlignBitmaskRight = 4,
    AlignBitmaskTop = 8,
    AlignBitmaskVerCenter = 16,
    AlignBitmaskBottom = 32,
} AlignBitmask;

// Time-outs above this many seconds do not fit the timer's 32-bit millisecond count.
constexpr uint32_t CANVAS_TIMEOUT_MAX_S = 4294967;

// AlignMax and above are fatal.
uint8_t canvas_align_bitmask(Align align);
// Pixels a text of `font` moves down for the vertical part of `align` (fonts other than the
// draw API's four are fatal).
int32_t canvas_text_nudge_y(GuiFont font, Align align);
// The position to give a widget aligned with `align` in a `width` x `height` parent.
void canvas_place_offset(Align align, int32_t width, int32_t height, int32_t x, int32_t y,
                         int32_t nudge_y, int32_t* offset_x, int32_t* offset_y);
// `timeout` when non-zero; else, when `display_until` is 1 or more, the seconds until it (at
// least 1); else 0. Results above CANVAS_TIMEOUT_MAX_S are cut to it.
uint32_t canvas_effective_timeout(uint32_t timeout, int64_t display_until, int64_t now_utc);
