/*
 * Implements a countdown widget: a label plus a toolkit timer that the constructor creates paused.
 * `countdown_begin` stores the moment, direction and hour mode, clears `has_last`, updates once
 * and resumes the timer. Each timer pass calls `update`, which reads the clock's date and time,
 * returns early while they match the last ones shown, then reads UTC seconds and formats the
 * difference. The default clock is the RTC plus the network time service, opened lazily and closed
 * in the destructor. `countdown_set_clock` swaps the clock and also clears `has_last`.
 */
#include "countdown.h"

#include <cinttypes>
#include <cstring>

#include "mirt/core/check.h"
#include "mirt/core/record.h"
#include "mirt_hal/rtc.h"
#include "sntp/sntp.h"
#include "ui/label.h"
#include "ui/timer.h"

struct Countdown : Widget {
    ui_obj* label;
    ui_timer* timer;
    int64_t time;
    CountdownDirection direction;
    CountdownShowHour hours;
    CountdownClock clock;
    Sntp* sntp;  // opened on first use by the default clock
    // The last date and time shown. With `has_last` false, the next update always redraws.
    DateTime last;
    bool has_last;
};

namespace {

constexpr int64_t SECONDS_PER_HOUR = 3600;
constexpr int64_t SECONDS_PER_MINUTE = 60;

void rtc_datetime(DateTime* datetime, void*) {
    mirt_hal_rtc_get_datetime(datetime);
}

// The network time service; false until its record exists (the GUI thread never waits for it).
bool open_sntp(Countdown* countdown) {
    if (countdown->sntp) return true;
    if (!mirt_record_exists(RECORD_SNTP)) return false;
    countdown->sntp = static_cast<Sntp*>(mirt_record_open(RECORD_SNTP));
    return true;
}

int64_t sntp_utc(void* context) {
    return sntp_get_utc_timestamp(static_cast<Countdown*>(context)->sntp);
}

bool same_datetime(const DateTime& a, const DateTime& b) {
    return a.hour == b.hour && a.minute == b.minute && a.second == b.second && a.day == b.day &&
           a.month == b.month && a.year == b.year;
}

// later - earlier, saturated at the ends of the range, negative differences as 0.
uint64_t seconds_between(int64_t earlier, int64_t later) {
    int64_t difference;
    // On overflow the sign of the true result decides. For later = INT64_MAX and earlier = -1 the
    // result is INT64_MAX; for later = -2 and earlier = INT64_MAX it is 0.
    if (__builtin_sub_overflow(later, earlier, &difference)) {
        return later > earlier ? uint64_t(INT64_MAX) : 0;
    }
    return difference < 0 ? 0 : uint64_t(difference);
}

void show(Countdown* countdown, int64_t now) {
    const uint64_t seconds = countdown->direction == CountdownDirectionTimeLeft
                                 ? seconds_between(now, countdown->time)
                                 : seconds_between(countdown->time, now);
    // For example, 3725 seconds gives 1 hour, 2 minutes and 5 seconds, shown as "01:02:05". With
    // `CountdownShowHourWhenNonZero`, 125 seconds shows as "02:05".
    const uint64_t hours = seconds / SECONDS_PER_HOUR;
    const auto minutes = unsigned(seconds % SECONDS_PER_HOUR / SECONDS_PER_MINUTE);
    const auto secs = unsigned(seconds % SECONDS_PER_MINUTE);
    if (hours != 0 || countdown->hours == CountdownShowHourAlways) {
        // `%02` sets a minimum width only, so hour counts of 100 or more print in full.
        ui_label_set_text_fmt(countdown->label, "%02" PRIu64 ":%02u:%02u", hours, minutes, secs);
    } else {
        ui_label_set_text_fmt(countdown->label, "%02u:%02u", minutes, secs);
    }
}

void update(Countdown* countdown) {
    // `countdown_set_clock` stores either both functions or neither, so a null `get_utc_seconds`
    // means the default clock.
    const bool default_clock = countdown->clock.get_utc_seconds == nullptr;
    // Until the SNTP record exists, the update does nothing and the label keeps its previous text
    // (empty at first). A later timer pass retries.
    if (default_clock && !open_sntp(countdown)) return;
    DateTime now_datetime = {};
    if (default_clock) {
        rtc_datetime(&now_datetime, nullptr);
    } else {
        countdown->clock.get_datetime(&now_datetime, countdown->clock.context);
    }
    // The timer runs every 100 ms, but the date and time change only once a second. The comparison
    // therefore lets the label be rewritten about once per second, and UTC is read only when it
    // is.
    if (countdown->has_last && same_datetime(now_datetime, countdown->last)) return;
    countdown->last = now_datetime;
    countdown->has_last = true;
    const int64_t now = default_clock ? sntp_utc(countdown)
                                      : countdown->clock.get_utc_seconds(countdown->clock.context);
    show(countdown, now);
}

void on_timer(ui_timer* timer) {
    update(static_cast<Countdown*>(timer->user_data));
}

void countdown_constructor(ui_obj* obj) {
    auto* countdown = static_cast<Countdown*>(obj);
    ui_obj_remove_flag(countdown, UI_OBJ_FLAG_SCROLLABLE);
    countdown->label = ui_label_create(countdown);
    ui_label_set_text(countdown->label, "");
    // The timer stays paused until `countdown_begin`, so a countdown that was never begun does no
    // work.
    countdown->timer = ui_timer_create(on_timer, COUNTDOWN_UPDATE_PERIOD_MS, countdown);
    ui_timer_pause(countdown->timer);
}

void countdown_destructor(ui_obj* obj) {
    auto* countdown = static_cast<Countdown*>(obj);
    ui_timer_delete(countdown->timer);
    // The record is closed only if `open_sntp` opened it, matching that single open.
    if (countdown->sntp) mirt_record_close(RECORD_SNTP);
}

}  // namespace

const ui_class countdown_lvgl_class =
    widget_class("countdown", sizeof(Countdown), countdown_constructor, countdown_destructor);

Countdown* countdown_alloc(Widget* parent) {
    return static_cast<Countdown*>(widget_alloc_class(&countdown_lvgl_class, parent));
}

void countdown_free(Countdown* countdown) {
    widget_free(countdown);
}

Widget* countdown_get_base(Countdown* countdown) {
    mirt_check(countdown);
    return countdown;
}

void countdown_begin(Countdown* countdown, int64_t time, CountdownDirection direction,
                     CountdownShowHour hours) {
    mirt_check(countdown && direction <= CountdownDirectionTimeSince &&
               hours <= CountdownShowHourWhenNonZero);
    countdown->time = time;
    countdown->direction = direction;
    countdown->hours = hours;
    countdown->has_last = false;  // a new moment: show it even within the same second
    update(countdown);
    // Calling begin again only changes the target. Resuming a timer that is already running keeps
    // the same timer.
    ui_timer_resume(countdown->timer);
}

void countdown_set_text_color(Countdown* countdown, Color color) {
    mirt_check(countdown);
    ui_obj_set_style_color(countdown->label, UI_PROP_TEXT_COLOR, color_to_ui(color));
    ui_obj_set_style_num(countdown->label, UI_PROP_TEXT_OPA, color.a);
}

const char* countdown_get_text(const Countdown* countdown) {
    mirt_check(countdown);
    return ui_label_get_text(countdown->label);
}

void countdown_set_clock(Countdown* countdown, const CountdownClock* clock) {
    mirt_check(countdown);
    if (clock) {
        // A custom clock must supply both functions; a missing one is fatal.
        mirt_check(clock->get_datetime && clock->get_utc_seconds);
        countdown->clock = *clock;
    } else {
        countdown->clock = CountdownClock{};
    }
    // Forces the next update to redraw with the new clock, even within the same second.
    countdown->has_last = false;
}
