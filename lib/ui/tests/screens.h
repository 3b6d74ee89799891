// The two reference screens shared by the golden tests and the benchmark.
#pragma once

#include "ui/ui.h"

struct BackScreen {
    ui_display* disp;
    ui_obj* list;
    ui_obj* rows[5];
    ui_group* group;
    ui_style row_style, focused_style, icon_style, nav_style, list_style;
};

struct FrontScreen {
    ui_display* disp;
    ui_obj* label;
};

// 160 x 80 L8: navigation bar over a focus list of five rows with icons.
void back_screen_build(BackScreen* s, uint8_t* buf);
void back_screen_free(BackScreen* s);
// 72 x 16 RGB888: one white-on-black circularly scrolling label at 40 px/s.
void front_screen_build(FrontScreen* s, uint8_t* buf);

// A 12 x 12 one-bit icon (palette: transparent, white) drawn from a seed.
const ui_image_dsc* test_icon(int which);
