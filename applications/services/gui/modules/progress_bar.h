// Progress bar: a fill inside the bar, as wide as the given share of the bar, full height. The
// theme gives the bar and its fill their look.
#pragma once

#include <cstdint>

#include "gui/modules/widget.h"

typedef struct ProgressBar ProgressBar;

extern const ui_class progress_bar_lvgl_class;
extern const ui_class progress_bar_fill_lvgl_class;

ProgressBar* progress_bar_alloc(Widget* parent);
void progress_bar_free(ProgressBar* bar);
Widget* progress_bar_get_base(ProgressBar* bar);
// 0 to 100 percent; more shows a full bar.
void progress_bar_set_value(ProgressBar* bar, uint8_t percent);
uint8_t progress_bar_get_value(const ProgressBar* bar);
