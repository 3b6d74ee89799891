/*
 * Turns the time routes' texts into clock values and back. The timestamp parser reads six numbers
 * joined by fixed separators and range-checks them. It then goes through seconds since the epoch,
 * so that adding a UTC offset carries across day, month and year, and it checks the converted
 * DateTime again. The timezone parser yields signed minutes east of UTC, and the formatter writes
 * the clock with that offset.
 */
#include "applications/services/web_server/http_api/http_api_time_parse.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Larger numbers are no date-time field; the cap keeps the arithmetic far from overflow.
constexpr uint32_t kFieldMax = 99999;
// The years that datetime_datetime_to_timestamp takes whole, with a zone added either way.
constexpr uint32_t kYearMin = 1971;
constexpr uint32_t kYearMax = 2104;

// One decimal number at `*p` (digits only, no sign or space); advances `*p`.
bool parse_number(const char** p, uint32_t* value) {
    // Digits are consumed greedily, and on failure *p and *value are left untouched. Example:
    // "2024-" gives 2024 and leaves p at "-"; "123456" fails at the sixth digit because 123456 >
    // 99999.
    const char* s = *p;
    uint32_t v = 0;
    size_t digits = 0;
    while (*s >= '0' && *s <= '9') {
        v = v * 10 + (uint32_t)(*s - '0');
        if (v > kFieldMax) return false;
        s++;
        digits++;
    }
    if (digits == 0) return false;
    *p = s;
    *value = v;
    return true;
}

// The fields are year, month, day, hour, minute and second. Example: 2023-02-29 fails because 2023
// is no leap year and its February has 28 days.
bool fields_valid(const uint32_t f[6]) {
    if (f[0] < kYearMin || f[0] > kYearMax || f[1] < 1 || f[1] > 12 || f[2] < 1 || f[3] > 23 ||
        f[4] > 59 || f[5] > 59) {
        return false;
    }
    return f[2] <=
           datetime_get_days_per_month(datetime_is_leap_year((uint16_t)f[0]), (uint8_t)f[1]);
}

}  // namespace

bool http_api_time_parse_timestamp(const char* text, int32_t timezone_offset, DateTime* local) {
    // Separator i-1 must come before field i, as in "2024-03-01T12:00:00".
    static const char kSeparators[] = {'-', '-', 'T', ':', ':'};
    uint32_t fields[6];
    const char* p = text;
    for (size_t i = 0; i < 6; i++) {
        if (i > 0) {
            if (*p != kSeparators[i - 1]) return false;
            p++;
        }
        if (!parse_number(&p, &fields[i])) return false;
    }
    if (!fields_valid(fields)) return false;
    DateTime given = {};
    given.year = (uint16_t)fields[0];
    given.month = (uint8_t)fields[1];
    given.day = (uint8_t)fields[2];
    given.hour = (uint8_t)fields[3];
    given.minute = (uint8_t)fields[4];
    given.second = (uint8_t)fields[5];
    int64_t seconds = datetime_datetime_to_timestamp(&given);
    const size_t length = strlen(text);
    // A "Z" counts only as the very last character, even after ignored trailing text. Example:
    // "2024-03-01T23:30:00Z" with offset 120 gains 7200 seconds and becomes 2024-03-02 01:30:00.
    if (length > 0 && text[length - 1] == 'Z') seconds += (int64_t)timezone_offset * 60;
    // Guards the narrowing to uint32_t below.
    if (seconds < 0 || seconds > (int64_t)UINT32_MAX) return false;
    DateTime result;
    datetime_timestamp_to_datetime((uint32_t)seconds, &result);
    if (!datetime_validate_datetime(&result)) return false;
    *local = result;
    return true;
}

bool http_api_time_parse_timezone(const char* text, int32_t* offset) {
    const char* p = text;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        p++;
    }
    uint32_t hours;
    uint32_t minutes;
    if (!parse_number(&p, &hours) || *p != ':') return false;
    p++;
    if (!parse_number(&p, &minutes) || *p != '\0' || minutes > 59) return false;
    // An hour of 0 carries no sign of its own: the minutes then count west of UTC.
    const bool west = negative || hours == 0;
    // Example: "5:30" gives 330, "-5:30" gives -330, "0:30" gives -30, and "14:00" gives 840.
    const int64_t total = (negative ? -(int64_t)hours : (int64_t)hours) * 60 +
                          (west ? -(int64_t)minutes : (int64_t)minutes);
    if (total < HTTP_API_TIMEZONE_MIN || total > HTTP_API_TIMEZONE_MAX) return false;
    *offset = (int32_t)total;
    return true;
}

void http_api_time_format(const DateTime* local, int32_t timezone_offset,
                          char out[HTTP_API_TIME_TEXT_SIZE]) {
    // Example: offset -330 prints "-05:30"; the % 100 keeps the hours to two digits.
    const uint32_t magnitude = (uint32_t)std::abs((int64_t)timezone_offset);
    snprintf(out, HTTP_API_TIME_TEXT_SIZE, "%04u-%02u-%02uT%02u:%02u:%02u%c%02u:%02u",
             (unsigned)local->year, (unsigned)local->month, (unsigned)local->day,
             (unsigned)local->hour, (unsigned)local->minute, (unsigned)local->second,
             timezone_offset > 0 ? '+' : '-', (unsigned)(magnitude / 60 % 100),
             (unsigned)(magnitude % 60));
}
