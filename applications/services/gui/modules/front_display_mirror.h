// Front display mirror: a 144 x 32 image, centred, showing the front display's frame scaled
// twice without smoothing (for the back display). It is re-drawn after every second refresh of
// the front display. Needs the GUI service (record "gui").
#pragma once

#include "gui/modules/widget.h"

typedef struct DisplayMirror DisplayMirror;

extern const ui_class front_display_mirror_lvgl_class;

constexpr int32_t DISPLAY_MIRROR_SCALE = 2;

DisplayMirror* display_mirror_alloc(Widget* parent);
void display_mirror_free(DisplayMirror* mirror);
Widget* display_mirror_get_base(DisplayMirror* mirror);
// Times the mirror has been re-drawn from the front display (for tests and tools).
uint32_t display_mirror_get_redraw_count(const DisplayMirror* mirror);
