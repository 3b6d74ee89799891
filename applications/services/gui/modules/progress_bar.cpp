/*
 * Draws a progress bar as a bar widget holding one fill child whose width is a percentage of the
 * bar; setting a value clamps it and resizes the fill.
 */
#include "progress_bar.h"

#include <algorithm>

#include "mirt/core/check.h"

struct ProgressBar : Widget {
    Widget* fill;
    uint8_t value;
};

namespace {

void progress_bar_constructor(ui_obj* obj) {
    auto* bar = static_cast<ProgressBar*>(obj);
    ui_obj_remove_flag(bar, UI_OBJ_FLAG_SCROLLABLE);
    // The fill has its own class so the theme can style it apart from the bar; it starts 0% wide
    // and full height.
    bar->fill = widget_alloc_class(&progress_bar_fill_lvgl_class, bar);
    ui_obj_remove_flag(bar->fill, UI_OBJ_FLAG_SCROLLABLE);
    ui_obj_set_size(bar->fill, ui_pct(0), ui_pct(100));
}

}  // namespace

const ui_class progress_bar_lvgl_class =
    widget_class("progress_bar", sizeof(ProgressBar), progress_bar_constructor);
const ui_class progress_bar_fill_lvgl_class = widget_class("progress_bar_fill", sizeof(Widget));

ProgressBar* progress_bar_alloc(Widget* parent) {
    return static_cast<ProgressBar*>(widget_alloc_class(&progress_bar_lvgl_class, parent));
}

void progress_bar_free(ProgressBar* bar) {
    widget_free(bar);
}

Widget* progress_bar_get_base(ProgressBar* bar) {
    mirt_check(bar);
    return bar;
}

void progress_bar_set_value(ProgressBar* bar, uint8_t percent) {
    mirt_check(bar);
    // Clamped so the fill never exceeds the bar: 150 is stored and shown as 100.
    bar->value = std::min<uint8_t>(percent, 100);
    ui_obj_set_width(bar->fill, ui_pct(bar->value));
}

uint8_t progress_bar_get_value(const ProgressBar* bar) {
    mirt_check(bar);
    return bar->value;
}
