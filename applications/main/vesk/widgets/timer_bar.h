// Timer bar: a one-pixel-high trough (71 x 1 unless resized) on the front display in which the
// preset's animation slides in from the left, so that the part of it that shows covers the
// elapsed share of the bar's width (rounded to whole pixels). The trough is black until a preset
// is set, then the preset's colour. Each value plays the animation's frames 0 to 59 once. All
// calls with the GUI lock held.
#pragma once

#include <cstdint>

#include "applications/services/gui/modules/gui_types.h"
#include "applications/services/gui/modules/widget.h"

typedef struct {
    const char* anim_path;  // kept, not copied
    Color trough_color;
} TimerBarPreset;

typedef struct TimerBar TimerBar;

extern const ui_class timer_bar_lvgl_class;

// The app's presets: Work (red) and Rest (green).
extern const TimerBarPreset timer_bar_preset_work;
extern const TimerBarPreset timer_bar_preset_rest;

// Null parent is fatal.
TimerBar* timer_bar_alloc(Widget* parent);
void timer_bar_free(TimerBar* bar);
Widget* timer_bar_get_base(TimerBar* bar);

// Null is fatal. Loads the preset's animation and colours the trough; the value stays.
void timer_bar_set_preset(TimerBar* bar, const TimerBarPreset* preset);
// The elapsed share, 0 to 1 (outside, or not a number, is taken as the nearest end / 0).
void timer_bar_set_value(TimerBar* bar, float fraction);
// For tests and diagnostics: the pixels of the width that the animation covers.
int32_t timer_bar_get_fill_width(TimerBar* bar);
