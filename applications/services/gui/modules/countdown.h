// Countdown: a label showing the time left until, or the time since, a UTC moment, updated by a
// toolkit timer every 100 ms (paused until a countdown begins). Each update that finds the
// clock's date and time changed shows "HH:MM:SS", or "MM:SS" while the hour count is 0 and hours
// are shown only when not 0. The hour count is never reduced: 100 hours show as "100:00:00".
#pragma once

#include <cstdint>

#include "datetime/datetime.h"
#include "gui/modules/gui_types.h"
#include "gui/modules/widget.h"

typedef struct Countdown Countdown;

typedef enum : uint8_t {
    CountdownDirectionTimeLeft = 0,   // time until the moment (0 once it has passed)
    CountdownDirectionTimeSince = 1,  // time since the moment (0 before it)
} CountdownDirection;

typedef enum : uint8_t {
    CountdownShowHourAlways = 0,
    CountdownShowHourWhenNonZero = 1,
} CountdownShowHour;

// Where a countdown reads the time: the real-time clock's date and time (an update that finds
// them unchanged does nothing) and the UTC seconds. By default the clock facade and the network
// time service; tests put a clock of their own.
typedef struct {
    void (*get_datetime)(DateTime* datetime, void* context);
    int64_t (*get_utc_seconds)(void* context);
    void* context;
} CountdownClock;

extern const ui_class countdown_lvgl_class;

constexpr uint32_t COUNTDOWN_UPDATE_PERIOD_MS = 100;

Countdown* countdown_alloc(Widget* parent);
void countdown_free(Countdown* countdown);
Widget* countdown_get_base(Countdown* countdown);
// `time` in UTC seconds; out-of-range enumerations are fatal. Shows the value at once and
// starts the timer.
void countdown_begin(Countdown* countdown, int64_t time, CountdownDirection direction,
                     CountdownShowHour hours);
void countdown_set_text_color(Countdown* countdown, Color color);
const char* countdown_get_text(const Countdown* countdown);
// Null restores the default clock.
void countdown_set_clock(Countdown* countdown, const CountdownClock* clock);
