/*
 * Builds a fixed-size bar holding one animation image, shifted left so that only its right part,
 * as wide as the elapsed share, lies over the bar. timer_bar_set_preset loads the preset's
 * animation, colours the trough and places the image. timer_bar_set_value clamps and stores the
 * fraction, places the image again and plays frames 0 to 59. Both go through place, which reads
 * the stored fraction, so a value set before a preset is kept.
 */
#include "timer_bar.h"

#include <cmath>

#include "applications/services/gui/modules/anim_image.h"
#include "mirt/core/check.h"

struct TimerBar : Widget {
    AnimImage* anim;
    const TimerBarPreset* preset;
    float fraction;
};

namespace {

constexpr int32_t WIDTH = 71;
constexpr int32_t HEIGHT = 1;
constexpr uint32_t PLAYED_FRAMES_END = 59;

// Rounds fraction times the bar's current width to the nearest pixel: 0.5 of 71 is 35.5, giving
// 36.
int32_t fill_width(TimerBar* bar) {
    const int32_t width = ui_obj_get_width(bar);
    return int32_t(std::lround(double(bar->fraction) * width));
}

// Slides the animation so that its right end sits at the fill's end.
void place(TimerBar* bar) {
    ui_obj* anim = anim_image_get_base(bar->anim);
    // With a 71-pixel animation and a fill of 36, the image sits at x = -35, so its last 36
    // columns lie over the bar; a fraction of 0 puts it wholly left of the bar.
    ui_obj_set_x(anim, fill_width(bar) - ui_obj_get_width(anim));
}

void constructor(ui_obj* obj) {
    auto* bar = static_cast<TimerBar*>(obj);
    ui_obj_remove_flag(bar, UI_OBJ_FLAG_SCROLLABLE);
    ui_obj_set_size(bar, WIDTH, HEIGHT);
    widget_set_background_color(bar, color_hex_to_rgb(0x000000));
    bar->anim = anim_image_alloc(bar);
    // Hidden until a preset's file loads, so a bar without a preset shows only its trough.
    widget_set_visible(anim_image_get_base(bar->anim), false);
}

}  // namespace

const ui_class timer_bar_lvgl_class = widget_class("timer_bar", sizeof(TimerBar), constructor);

#define VESK_ANIMATIONS "/ext/apps_assets/vesk/animations/"
const TimerBarPreset timer_bar_preset_work = {VESK_ANIMATIONS "progress_bar_vesk_71x1.anim",
                                              {0x00, 0x00, 0x4A, 0xFF}};
const TimerBarPreset timer_bar_preset_rest = {VESK_ANIMATIONS "progress_bar_rest_71x1.anim",
                                              {0x28, 0x3B, 0x00, 0xFF}};

TimerBar* timer_bar_alloc(Widget* parent) {
    return static_cast<TimerBar*>(widget_alloc_class(&timer_bar_lvgl_class, parent));
}

void timer_bar_free(TimerBar* bar) {
    mirt_check(bar);
    widget_free(bar);
}

Widget* timer_bar_get_base(TimerBar* bar) {
    mirt_check(bar);
    return bar;
}

void timer_bar_set_preset(TimerBar* bar, const TimerBarPreset* preset) {
    mirt_check(bar && preset && preset->anim_path);
    bar->preset = preset;
    widget_set_background_color(bar, preset->trough_color);
    const bool loaded = anim_image_set_source(bar->anim, preset->anim_path);
    anim_image_stop(bar->anim);  // plays on the next value
    widget_set_visible(anim_image_get_base(bar->anim), loaded);
    place(bar);
}

void timer_bar_set_value(TimerBar* bar, float fraction) {
    mirt_check(bar);
    if (!(fraction > 0.0f)) fraction = 0.0f;  // also not a number
    if (fraction > 1.0f) fraction = 1.0f;
    bar->fraction = fraction;
    place(bar);
    if (bar->preset) anim_image_set_range(bar->anim, 0, PLAYED_FRAMES_END, false, false);
}

int32_t timer_bar_get_fill_width(TimerBar* bar) {
    mirt_check(bar);
    return fill_width(bar);
}
