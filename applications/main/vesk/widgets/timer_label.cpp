/*
 * Builds a widget of fixed 14-pixel height with a content-sized row, holding the main time and a
 * smaller seconds label, and a "LEFT" caption aligned to its bottom right. timer_label_set_time
 * picks the format and font from the number of seconds, and shows the seconds label only from one
 * hour on. The constructor calls it with 0, so a new label reads "00:00". timer_label_blink fades
 * the whole widget's opacity out and back in three times.
 */
#include "timer_label.h"

#include <cstdio>

#include "applications/services/gui/modules/label.h"
#include "main/vesk/widgets/widget_anim.h"
#include "mirt/core/check.h"

struct TimerLabel : Widget {
    Widget* time_row;
    Label* time;     // "MM:SS" or "H:MM"
    Label* seconds;  // "SS" from one hour, hidden below
    Label* left;     // "LEFT"
};

namespace {

constexpr int32_t HEIGHT = 14;
constexpr uint32_t SECONDS_PER_HOUR = 3600;
// From ten hours on, the hours part has two digits and the condensed numerals are used.
constexpr uint32_t TEN_HOURS_S = 10 * SECONDS_PER_HOUR;
// The small numerals sit one row lower on their line than the regular ones: lifted by one so
// that the digits share their baseline.
constexpr int32_t SECONDS_LIFT = -1;
// The caption's top row, one free row under the digits.
constexpr int32_t CAPTION_DROP = 1;

constexpr uint32_t BLINK_MS = 166;
constexpr uint32_t BLINK_PAUSE_MS = 500;
constexpr uint32_t BLINK_COUNT = 3;

Label* white_label(Widget* parent) {
    Label* label = label_alloc(parent);
    label_set_text_color(label, color_hex_to_rgb(0xFFFFFF));
    return label;
}

void constructor(ui_obj* obj) {
    auto* label = static_cast<TimerLabel*>(obj);
    ui_obj_remove_flag(label, UI_OBJ_FLAG_SCROLLABLE);
    ui_obj_set_size(label, UI_SIZE_CONTENT, HEIGHT);
    // A plain row sized to its labels (a flex layout module would stretch them over its height).
    label->time_row = widget_alloc(label);
    ui_obj_set_size(label->time_row, UI_SIZE_CONTENT, UI_SIZE_CONTENT);
    ui_obj_set_flex_flow(label->time_row, ui_flex_flow::Row);
    label->time = white_label(label->time_row);
    label_set_font(label->time, GuiFontArkNumeralsRegular10);
    label->seconds = white_label(label->time_row);
    label_set_font(label->seconds, GuiFontArkNumeralsSmall10);
    ui_obj_set_style_num(label_get_base(label->seconds), UI_PROP_TRANSLATE_Y, SECONDS_LIFT);
    // Hidden until a time of one hour or more; below that, the row holds only the main time.
    widget_set_visible(label_get_base(label->seconds), false);
    label->left = white_label(label);
    label_set_text_font_size(label->left, LabelFontSizeSmall);
    label_set_text(label->left, "LEFT");
    widget_set_align(label_get_base(label->left), AlignBottomRight);
    ui_obj_set_style_num(label_get_base(label->left), UI_PROP_TRANSLATE_Y, CAPTION_DROP);
    timer_label_set_time(label, 0);
}

}  // namespace

const ui_class timer_label_lvgl_class =
    widget_class("timer_label", sizeof(TimerLabel), constructor);

TimerLabel* timer_label_alloc(Widget* parent) {
    return static_cast<TimerLabel*>(widget_alloc_class(&timer_label_lvgl_class, parent));
}

void timer_label_free(TimerLabel* label) {
    mirt_check(label);
    widget_free(label);
}

Widget* timer_label_get_base(TimerLabel* label) {
    mirt_check(label);
    return label;
}

void timer_label_set_time(TimerLabel* label, uint32_t time_s) {
    mirt_check(label);
    // Below an hour, 45 s gives "00:45"; from an hour, 3725 s gives "1:02" with "05" in the
    // seconds label, and 36000 s gives "10:00" in the condensed font.
    const bool hours = time_s >= SECONDS_PER_HOUR;
    if (hours) {
        label_set_font(label->time, time_s >= TEN_HOURS_S ? GuiFontArkNumeralsCondensed10
                                                          : GuiFontArkNumeralsRegular10);
        label_set_text_fmt(label->time, "%lu:%02lu", (unsigned long)(time_s / SECONDS_PER_HOUR),
                           (unsigned long)(time_s / 60 % 60));
        label_set_text_fmt(label->seconds, "%02lu", (unsigned long)(time_s % 60));
    } else {
        // The regular font is restored because an earlier time of ten hours or more may have
        // switched to the condensed one.
        label_set_font(label->time, GuiFontArkNumeralsRegular10);
        label_set_text_fmt(label->time, "%02lu:%02lu", (unsigned long)(time_s / 60),
                           (unsigned long)(time_s % 60));
        // Emptied as well as hidden, so timer_label_get_seconds_text reads "" below an hour.
        label_set_text(label->seconds, "");
    }
    widget_set_visible(label_get_base(label->seconds), hours);
}

void timer_label_blink(TimerLabel* label) {
    mirt_check(label);
    ui_anim a = vesk_widget_anim(label, vesk_widget_set_opa, UI_OPA_COVER, UI_OPA_TRANSP, BLINK_MS);
    a.playback_duration = BLINK_MS;
    // The first play counts as one, so 2 repeats give 3 blinks of 166 ms to clear and 166 ms back,
    // 500 ms apart. They end fully opaque after 3 × 332 + 2 × 500 = 1996 ms.
    a.repeat_count = BLINK_COUNT - 1;
    a.repeat_delay = BLINK_PAUSE_MS;
    ui_anim_start(&a);  // replaces a blink still running
}

const char* timer_label_get_text(const TimerLabel* label) {
    mirt_check(label);
    return label_get_text(label->time);
}

const char* timer_label_get_seconds_text(const TimerLabel* label) {
    mirt_check(label);
    return label_get_text(label->seconds);
}
