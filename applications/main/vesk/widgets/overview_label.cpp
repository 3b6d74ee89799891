/*
 * A widget of two columns, work and rest, each a small header over a large value whose text colour
 * is blended between a dim grey and its own colour. Setting the intervals writes both lengths as
 * text and starts one animation per column that fades to full colour, holds, and fades back. The
 * rest column starts one second after the work column. The getters read the labels' texts back.
 */
#include "main/vesk/widgets/overview_label.h"

#include <cstdio>

#include "applications/services/gui/modules/label.h"
#include "main/vesk/widgets/widget_anim.h"
#include "mirt/core/check.h"
#include "ui/anim.h"

namespace {

constexpr uint32_t kDimColor = 0x3F444D;
constexpr uint32_t kFadeMs = 250;
constexpr uint32_t kHoldMs = 750;
constexpr uint32_t kSecondColumnDelayMs = 1000;

// One column: a header over a value, their colours mixed between the dim grey and their own by
// the column's fade (0 dim, 255 full colour).
struct OverviewColumn : Widget {
    Label* header;
    Label* value;
    // The header's own colour; the value's full colour is always white.
    uint32_t header_color;
};

}  // namespace

struct OverviewLabel : Widget {
    OverviewColumn* columns[OverviewLabelColumnMax];
};

namespace {

const ui_class overview_column_lvgl_class =
    widget_class("overview_label_column", sizeof(OverviewColumn));

Color mixed(uint32_t full, int32_t level) {
    const ui_color c = ui_color_mix(ui_color_hex(full), ui_color_hex(kDimColor), ui_opa(level));
    return Color{c.b, c.g, c.r, 0xFF};
}

// Animation callback: var is the column, and level 0 to 255 sets the blend of both labels.
void fade_exec(void* var, int32_t level) {
    auto* column = static_cast<OverviewColumn*>(var);
    label_set_text_color(column->header, mixed(column->header_color, level));
    label_set_text_color(column->value, mixed(0xFFFFFF, level));
}

OverviewColumn* column_alloc(Widget* parent, const char* header, uint32_t header_color) {
    auto* column =
        static_cast<OverviewColumn*>(widget_alloc_class(&overview_column_lvgl_class, parent));
    ui_obj_remove_flag(column, UI_OBJ_FLAG_SCROLLABLE);
    ui_obj_set_height(column, ui_pct(100));
    ui_obj_set_flex_flow(column, ui_flex_flow::Column);
    ui_obj_set_flex_align(column, ui_flex_place::Center, ui_flex_place::Center);
    // In the label's row layout, a grow of 1 on each column splits the width equally.
    ui_obj_set_flex_grow(column, 1);
    column->header_color = header_color;
    column->header = label_alloc(column);
    label_set_text_font_size(column->header, LabelFontSizeSmall);
    label_set_text(column->header, header);
    column->value = label_alloc(column);
    label_set_text_font_size(column->value, LabelFontSizeLarge);
    label_set_text(column->value, "");
    // Paints both labels at level 0 directly, without an animation, so the column stays dim until
    // set_intervals fades it in.
    fade_exec(column, 0);
    return column;
}

void overview_label_constructor(ui_obj* obj) {
    auto* label = static_cast<OverviewLabel*>(obj);
    ui_obj_remove_flag(label, UI_OBJ_FLAG_SCROLLABLE);
    ui_obj_set_size(label, ui_pct(100), ui_pct(100));
    ui_obj_set_flex_flow(label, ui_flex_flow::Row);
    label->columns[OverviewLabelColumnWork] = column_alloc(label, "WORK", 0xFF0000);
    label->columns[OverviewLabelColumnRest] = column_alloc(label, "REST", 0x13F562);
}

// Timing for one column: 250 ms up to full colour, 750 ms held, then 250 ms back to dim. The work
// column runs 0 to 1250 ms and the rest column 1000 to 2250 ms.
void start_fade(OverviewColumn* column, uint32_t delay_ms) {
    ui_anim a = vesk_widget_anim(column, fade_exec, 0, 255, kFadeMs);
    a.delay = delay_ms;
    a.playback_delay = kHoldMs;
    a.playback_duration = kFadeMs;
    ui_anim_start(&a);
}

const OverviewColumn* column_of(const OverviewLabel* label, OverviewLabelColumn column) {
    // Rejects any column at or past OverviewLabelColumnMax before indexing the array.
    mirt_check(label && column < OverviewLabelColumnMax);
    return label->columns[column];
}

}  // namespace

const ui_class overview_label_lvgl_class =
    widget_class("overview_label", sizeof(OverviewLabel), overview_label_constructor);

OverviewLabel* overview_label_alloc(Widget* parent) {
    return static_cast<OverviewLabel*>(widget_alloc_class(&overview_label_lvgl_class, parent));
}

void overview_label_free(OverviewLabel* label) {
    mirt_check(label);
    widget_free(label);
}

Widget* overview_label_get_base(OverviewLabel* label) {
    mirt_check(label);
    return label;
}

// For example, 45 gives "45m", 120 gives "2h", 95 gives "1:35" and 61 gives "1:01".
void overview_label_format_length(char* text, size_t size, uint32_t minutes) {
    mirt_check(text && size);
    const unsigned long hours = minutes / 60, rest = minutes % 60;
    if (minutes < 60) {
        snprintf(text, size, "%lum", (unsigned long)minutes);
    } else if (rest == 0) {
        snprintf(text, size, "%luh", hours);
    } else {
        snprintf(text, size, "%lu:%02lu", hours, rest);
    }
}

void overview_label_set_intervals(OverviewLabel* label, uint32_t work_time_mn,
                                  uint32_t rest_time_mn) {
    mirt_check(label);
    const uint32_t lengths[OverviewLabelColumnMax] = {work_time_mn, rest_time_mn};
    for (uint32_t i = 0; i < OverviewLabelColumnMax; i++) {
        // 24 bytes fit any 32-bit minute count; the largest gives "71582788:15".
        char text[24];
        overview_label_format_length(text, sizeof(text), lengths[i]);
        label_set_text(label->columns[i]->value, text);
    }
    start_fade(label->columns[OverviewLabelColumnWork], 0);
    start_fade(label->columns[OverviewLabelColumnRest], kSecondColumnDelayMs);
}

const char* overview_label_get_header_text(const OverviewLabel* label, OverviewLabelColumn column) {
    return label_get_text(column_of(label, column)->header);
}

const char* overview_label_get_value_text(const OverviewLabel* label, OverviewLabelColumn column) {
    return label_get_text(column_of(label, column)->value);
}
