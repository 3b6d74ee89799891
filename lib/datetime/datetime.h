// Calendar dates and Unix timestamps (seconds since 1970-01-01 00:00:00, no time zone, no leap
// seconds).
#pragma once

#include <cstdint>

typedef struct {
    uint8_t hour;     // 0..23
    uint8_t minute;   // 0..59
    uint8_t second;   // 0..59
    uint8_t day;      // 1..31
    uint8_t month;    // 1..12
    uint16_t year;    // for example 2024
    uint8_t weekday;  // 1 = Monday .. 7 = Sunday
} DateTime;

// Field ranges only: hour < 24, minute < 60, second < 60, year 2000..2099, month 1..12,
// day 1..31, weekday 1..7. The day is not compared with the month's length.
bool datetime_validate_datetime(const DateTime* datetime);

// Gregorian rule.
bool datetime_is_leap_year(uint16_t year);
uint16_t datetime_get_days_per_year(uint16_t year);
// `month` 1..12; anything else crashes.
uint8_t datetime_get_days_per_month(bool is_leap_year, uint8_t month);

// The weekday is ignored. Dates from 1970-01-01 to 2106-02-07 06:28:15 fit; others crash.
uint32_t datetime_datetime_to_timestamp(const DateTime* datetime);
// The inverse, weekday included.
void datetime_timestamp_to_datetime(uint32_t timestamp, DateTime* datetime);
