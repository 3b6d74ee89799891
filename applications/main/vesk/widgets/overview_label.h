// Overview label (front display): the interval plan before an interval timer starts. Two
// columns, "WORK" and "REST", each a small-font header over the length in the large font. Setting
// the intervals fades the columns in one after the other: the WORK column from 0 ms and the REST
// column from 1000 ms, each over 250 ms from dim grey 0x3F444D to its colours (header red
// 0xFF0000 or green 0x13F562, value white), held for 750 ms and faded back over 250 ms, so the
// whole play lasts 2250 ms. All calls are made with the GUI lock held.
#pragma once

#include <cstddef>
#include <cstdint>

#include "applications/services/gui/modules/widget.h"

typedef struct OverviewLabel OverviewLabel;

typedef enum : uint8_t {
    OverviewLabelColumnWork = 0,
    OverviewLabelColumnRest = 1,
    OverviewLabelColumnMax = 2,
} OverviewLabelColumn;

extern const ui_class overview_label_lvgl_class;

// Fills its parent (null is fatal).
OverviewLabel* overview_label_alloc(Widget* parent);
void overview_label_free(OverviewLabel* label);
Widget* overview_label_get_base(OverviewLabel* label);

// Shows the lengths in minutes and starts the fade from the beginning.
void overview_label_set_intervals(OverviewLabel* label, uint32_t work_time_mn,
                                  uint32_t rest_time_mn);

// A length as the columns show it: "%lum" under an hour, "%luh" for whole hours, "%lu:%02lu"
// (hours, minutes) otherwise.
void overview_label_format_length(char* text, size_t size, uint32_t minutes);

// What a column shows (for tests and diagnostics); a column out of range is fatal.
const char* overview_label_get_header_text(const OverviewLabel* label, OverviewLabelColumn column);
const char* overview_label_get_value_text(const OverviewLabel* label, OverviewLabelColumn column);
