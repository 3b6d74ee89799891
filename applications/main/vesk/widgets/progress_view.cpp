/*
 * Builds a full-size column with a top row (a "DONE" title, a tick image and a cycle count) above
 * a 6-pixel row of four bars whose widths show the cycles done and the cycle in progress.
 * progress_view_set_progress is the only call that changes it. It writes the count, works out
 * pixel edges from the bars row's current width and sets the done and next bars' widths directly.
 * It then starts a delayed Bezier grow of the done bar and an endless colour blink of the next
 * bar. The rest bar is never sized by hand; it takes whatever width the flex row leaves.
 */
#include "main/vesk/widgets/progress_view.h"

#include <algorithm>

#include "applications/services/gui/modules/image.h"
#include "applications/services/gui/modules/label.h"
#include "main/vesk/widgets/widget_anim.h"
#include "mirt/core/check.h"
#include "ui/anim.h"

struct ProgressView : Widget {
    Label* count;
    Widget* bars;  // the row of bars
    Widget* done;
    Widget* separator;
    Widget* next;
    Widget* rest;
};

namespace {

constexpr int32_t kBarRowHeight = 6;
constexpr int32_t kDoneBarHeight = 4;
constexpr uint32_t kNextColor = 0x6F6F6F;
constexpr uint32_t kRestColor = 0x333333;
constexpr uint32_t kGrowDelayMs = 500;
constexpr uint32_t kGrowMs = 500;
// The grow's timing curve: a quick start that settles softly (cubic Bezier, 0..1024).
constexpr int32_t kGrowCurve[4] = {205, 0, 0, 1024};
constexpr uint32_t kBlinkDelayMs = 700;
constexpr uint32_t kBlinkMs = 1000;

// Bars start 0 pixels wide and as tall as their row; progress_view_set_progress gives them widths,
// and flex grow sizes the rest bar.
Widget* bar_alloc(Widget* parent, uint32_t color) {
    Widget* bar = widget_alloc(parent);
    ui_obj_remove_flag(bar, UI_OBJ_FLAG_SCROLLABLE);
    ui_obj_set_size(bar, 0, ui_pct(100));
    widget_set_background_color(bar, color_hex_to_rgb(color));
    return bar;
}

Widget* row_alloc(Widget* parent) {
    Widget* row = widget_alloc(parent);
    ui_obj_remove_flag(row, UI_OBJ_FLAG_SCROLLABLE);
    ui_obj_set_width(row, ui_pct(100));
    ui_obj_set_flex_flow(row, ui_flex_flow::Row);
    ui_obj_set_flex_align(row, ui_flex_place::Start, ui_flex_place::Center);
    return row;
}

void progress_view_constructor(ui_obj* obj) {
    auto* view = static_cast<ProgressView*>(obj);
    ui_obj_remove_flag(view, UI_OBJ_FLAG_SCROLLABLE);
    ui_obj_set_size(view, ui_pct(100), ui_pct(100));
    ui_obj_set_flex_flow(view, ui_flex_flow::Column);

    Widget* top = row_alloc(view);
    // Grows to take all of the column's height above the 6-pixel bars row.
    ui_obj_set_flex_grow(top, 1);
    ui_obj_set_style_num(top, UI_PROP_PAD_COLUMN, 1);
    Label* title = label_alloc(top);
    label_set_text(title, "DONE");
    label_set_text_color(title, color_hex_to_rgb(0xFFFFFF));
    // The title's flex grow pushes the tick and the count to the row's right end.
    ui_obj_set_flex_grow(label_get_base(title), 1);
    image_set_source(image_alloc(top), PROGRESS_VIEW_TICK_IMAGE);
    view->count = label_alloc(top);
    label_set_font(view->count, GuiFontSomybmp7);
    label_set_text_color(view->count, color_hex_to_rgb(0xFFFFFF));
    label_set_text(view->count, "");

    view->bars = row_alloc(view);
    ui_obj_set_height(view->bars, kBarRowHeight);
    view->done = bar_alloc(view->bars, 0x910000);
    // Four pixels high inside the 6-pixel row and centred by the row's cross alignment; the other
    // bars keep the full row height.
    ui_obj_set_height(view->done, kDoneBarHeight);
    ui_obj_set_style_color(view->done, UI_PROP_BG_GRAD_COLOR, ui_color_hex(0xFF2020));
    ui_obj_set_style_num(view->done, UI_PROP_BG_GRAD_DIR, int32_t(ui_grad_dir::Hor));
    view->separator = bar_alloc(view->bars, 0xFF7778);
    ui_obj_set_width(view->separator, 1);
    view->next = bar_alloc(view->bars, kNextColor);
    view->rest = bar_alloc(view->bars, kRestColor);
    // Takes what the row leaves after the done bar, separator and next bar, so it needs no width
    // of its own.
    ui_obj_set_flex_grow(view->rest, 1);
}

void set_width(void* var, int32_t width) {
    ui_obj_set_width(static_cast<ui_obj*>(var), width);
}

// Blink setter: levels 0 and 255 give the two bar colours and values between give a mix, written
// straight into the bar's background colour.
void set_blink(void* var, int32_t level) {
    const ui_color c =
        ui_color_mix(ui_color_hex(kRestColor), ui_color_hex(kNextColor), ui_opa(level));
    ui_obj_set_style_color(static_cast<ui_obj*>(var), UI_PROP_BG_COLOR, c);
}

void grow(Widget* bar, int32_t from, int32_t to) {
    // Animates the width from the previous cycle's edge to the new one, starting after 500 ms,
    // with the Bezier curve shaping the speed.
    ui_anim a = vesk_widget_anim(bar, set_width, from, to, kGrowMs);
    a.path_cb = ui_anim_path_bezier3;
    std::copy(std::begin(kGrowCurve), std::end(kGrowCurve), a.bezier);
    a.delay = kGrowDelayMs;
    ui_anim_start(&a);
}

void blink(Widget* bar) {
    // Level 0 to 255 over 1000 ms and back over 1000 ms, repeating without end after a first 700
    // ms wait.
    ui_anim a = vesk_widget_anim(bar, set_blink, 0, 255, kBlinkMs);
    a.delay = kBlinkDelayMs;
    a.playback_duration = kBlinkMs;
    a.repeat_count = UI_ANIM_REPEAT_INFINITE;
    ui_anim_start(&a);
}

}  // namespace

const ui_class progress_view_lvgl_class =
    widget_class("progress_view", sizeof(ProgressView), progress_view_constructor);

ProgressView* progress_view_alloc(Widget* parent) {
    return static_cast<ProgressView*>(widget_alloc_class(&progress_view_lvgl_class, parent));
}

void progress_view_free(ProgressView* view) {
    mirt_check(view);
    widget_free(view);
}

Widget* progress_view_get_base(ProgressView* view) {
    mirt_check(view);
    return view;
}

void progress_view_set_progress(ProgressView* view, uint32_t done, uint32_t total) {
    mirt_check(view);
    // Clamped so that done never passes total: done 5 of total 3 shows "3/3" and full bars.
    done = std::min(done, total);
    label_set_text_fmt(view->count, "%lu/%lu", (unsigned long)done, (unsigned long)total);

    // Cycle d ends at edge(d) of the width left beside the separator.
    const int64_t usable = std::max<int32_t>(ui_obj_get_width(view->bars) - 1, 0);
    auto edge = [&](uint32_t d) -> int32_t {
        // Rounds d times usable over total to the nearest pixel, in 64 bits so large counts cannot
        // overflow. With usable 70 and total 4, edge(1) = (70 + 2) / 4 = 18 and edge(2) = (140 +
        // 2) / 4 = 35. A total of 0 gives 0 for every cycle.
        return total ? int32_t((int64_t(d) * usable + total / 2) / total) : 0;
    };
    // Earlier grow and blink animations are removed before new ones start, and the next bar's
    // colour is reset because a removed blink leaves it mid-mix.
    ui_anim_delete(view->done, nullptr);
    ui_anim_delete(view->next, nullptr);
    widget_set_background_color(view->next, color_hex_to_rgb(kNextColor));
    const bool all_done = done == total;
    // With the numbers above and done 1, the next bar is 35 - 18 = 17 pixels; when every cycle is
    // done, total 0 included, it gets no width.
    ui_obj_set_width(view->next, all_done ? 0 : edge(done + 1) - edge(done));
    // The final width is set at once; it is what stays when done is 0 and no grow starts.
    ui_obj_set_width(view->done, edge(done));
    if (done > 0) grow(view->done, edge(done - 1), edge(done));
    if (!all_done) blink(view->next);
}

const char* progress_view_get_count_text(const ProgressView* view) {
    mirt_check(view);
    return label_get_text(view->count);
}

ProgressViewBars progress_view_get_bars(ProgressView* view) {
    mirt_check(view);
    return ProgressViewBars{ui_obj_get_width(view->done), ui_obj_get_width(view->next),
                            ui_obj_get_width(view->rest)};
}
