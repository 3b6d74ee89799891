// Progress view (front display): the work cycles done after a work interval. A column of a row
// "DONE" (white, takes the free width), the tick image "tick_red_6x5.bin" and the count
// "done/total" in the Somybmp 7 font (white), over a 6-pixel row of bars: the done bar (4 pixels
// high, gradient 0x910000 to 0xFF2020), a 1-pixel separator (0xFF7778), the next bar (0x6F6F6F,
// one cycle wide) and the rest (0x333333, the free width).
//
// Setting the progress shows the done bar one cycle short and grows it by that cycle over
// 500 ms after a 500 ms delay; unless every cycle is done, the next bar then blinks between
// 0x6F6F6F and 0x333333 (1000 ms each way, after 700 ms, endless). All calls are made with the
// GUI lock held.
#pragma once

#include <cstdint>

#include "applications/services/gui/modules/widget.h"

#define PROGRESS_VIEW_TICK_IMAGE "/ext/apps_assets/vesk/images/tick_red_6x5.bin"

typedef struct ProgressView ProgressView;

// Widths of the bars in pixels (for tests and diagnostics).
typedef struct {
    int32_t done;
    int32_t next;
    int32_t rest;
} ProgressViewBars;

extern const ui_class progress_view_lvgl_class;

// Fills its parent (null is fatal).
ProgressView* progress_view_alloc(Widget* parent);
void progress_view_free(ProgressView* view);
Widget* progress_view_get_base(ProgressView* view);

// `done` above `total` shows `total` done; a total of 0 shows empty bars.
void progress_view_set_progress(ProgressView* view, uint32_t done, uint32_t total);

// The text beside the tick and the bars' widths as laid out now.
const char* progress_view_get_count_text(const ProgressView* view);
ProgressViewBars progress_view_get_bars(ProgressView* view);
