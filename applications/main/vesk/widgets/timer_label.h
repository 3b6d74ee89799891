// Timer label: the remaining time on the front display with a "LEFT" caption under it, in white.
// Below one hour "MM:SS" in the regular numerals; from one hour "H:MM" (the condensed numerals
// from ten hours) followed by the seconds in the small numerals. All calls with the GUI lock held.
#pragma once

#include <cstdint>

#include "applications/services/gui/modules/widget.h"

typedef struct TimerLabel TimerLabel;

extern const ui_class timer_label_lvgl_class;

// Null parent is fatal.
TimerLabel* timer_label_alloc(Widget* parent);
void timer_label_free(TimerLabel* label);
Widget* timer_label_get_base(TimerLabel* label);

void timer_label_set_time(TimerLabel* label, uint32_t time_s);
// Blinks the whole label three times: opacity 255 to 0 and back, 166 ms each way, held visible
// for 500 ms between blinks. A blink already running starts over.
void timer_label_blink(TimerLabel* label);

// For tests and diagnostics: the texts shown (the seconds part is empty below one hour).
const char* timer_label_get_text(const TimerLabel* label);
const char* timer_label_get_seconds_text(const TimerLabel* label);
