// Calendar arithmetic by whole years and months from 1970-01-01.
#include "datetime/datetime.h"

#include "mirt/core/check.h"

namespace {

// Fixed day length of 86,400 s; the conversions below have no time zones or leap seconds.
constexpr uint32_t kSecondsPerMinute = 60;
constexpr uint32_t kSecondsPerHour = 60 * kSecondsPerMinute;
constexpr uint32_t kSecondsPerDay = 24 * kSecondsPerHour;
constexpr uint16_t kEpochYear = 1970;
// 1970-01-01 was a Thursday (weekday 4).
constexpr uint32_t kEpochWeekdayOffset = 3;

// Row 0 is a common year and row 1 a leap year, indexed as [leap][month - 1].
constexpr uint8_t kDaysPerMonth[2][12] = {
    {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
    {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
};

}  // namespace

// The year window 2000..2099 is narrower than the range the conversions accept. A day of 31 passes
// for any month.
bool datetime_validate_datetime(const DateTime* datetime) {
    mirt_check(datetime);
    return datetime->hour < 24 && datetime->minute < 60 && datetime->second < 60 &&
           datetime->year >= 2000 && datetime->year <= 2099 && datetime->month >= 1 &&
           datetime->month <= 12 && datetime->day >= 1 && datetime->day <= 31 &&
           datetime->weekday >= 1 && datetime->weekday <= 7;
}

bool datetime_is_leap_year(uint16_t year) {
    // Centuries are common years unless divisible by 400: 1900 is common, 2000 is leap.
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

uint16_t datetime_get_days_per_year(uint16_t year) {
    return datetime_is_leap_year(year) ? 366 : 365;
}

uint8_t datetime_get_days_per_month(bool is_leap_year, uint8_t month) {
    mirt_check(month >= 1 && month <= 12);
    return kDaysPerMonth[is_leap_year ? 1 : 0][month - 1];
}

uint32_t datetime_datetime_to_timestamp(const DateTime* datetime) {
    mirt_check(datetime);
    mirt_check(datetime->year >= kEpochYear && datetime->month >= 1 && datetime->month <= 12 &&
               datetime->day >= 1);
    // The count is 64-bit so the day sum and the multiplication cannot wrap before the range check
    // at the end. Days accumulate from whole years since 1970, then whole months of the target
    // year, then day - 1. For 2000-03-01 that is 10957 + 60 + 0 = 11017 days, or 951868800 s.
    uint64_t days = 0;
    for (uint16_t year = kEpochYear; year < datetime->year; year++) {
        days += datetime_get_days_per_year(year);
    }
    bool leap = datetime_is_leap_year(datetime->year);
    for (uint8_t month = 1; month < datetime->month; month++) {
        days += datetime_get_days_per_month(leap, month);
    }
    days += datetime->day - 1u;
    // The hour and minute products are widened too, so the whole sum stays 64-bit.
    uint64_t seconds = days * kSecondsPerDay + datetime->hour * uint64_t{kSecondsPerHour} +
                       datetime->minute * uint64_t{kSecondsPerMinute} + datetime->second;
    // Any date after 2106-02-07 06:28:15 fails this check.
    mirt_check(seconds <= UINT32_MAX);
    return static_cast<uint32_t>(seconds);
}

void datetime_timestamp_to_datetime(uint32_t timestamp, DateTime* datetime) {
    mirt_check(datetime);
    uint32_t days = timestamp / kSecondsPerDay;
    uint32_t seconds = timestamp % kSecondsPerDay;
    datetime->hour = static_cast<uint8_t>(seconds / kSecondsPerHour);
    datetime->minute = static_cast<uint8_t>(seconds % kSecondsPerHour / kSecondsPerMinute);
    datetime->second = static_cast<uint8_t>(seconds % kSecondsPerMinute);
    // Day 0 gives (0 + 3) % 7 + 1 = 4, Thursday, and the result is always 1..7.
    datetime->weekday = static_cast<uint8_t>((days + kEpochWeekdayOffset) % 7 + 1);

    uint16_t year = kEpochYear;
    // Whole years are subtracted until the remainder is shorter than the current year. The
    // remainder is then the 0-based day of that year.
    while (days >= datetime_get_days_per_year(year)) {
        days -= datetime_get_days_per_year(year);
        year++;
    }
    bool leap = datetime_is_leap_year(year);
    uint8_t month = 1;
    // The remainder is below the year's length, which equals the sum of its months, so this loop
    // stops by December.
    while (days >= datetime_get_days_per_month(leap, month)) {
        days -= datetime_get_days_per_month(leap, month);
        month++;
    }
    datetime->year = year;
    datetime->month = month;
    // Converts the 0-based remainder to a 1-based day of the month.
    datetime->day = static_cast<uint8_t>(days + 1);
}
