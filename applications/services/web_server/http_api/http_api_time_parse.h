// Texts of the time routes, without the HTTP around them: the clock value a client sends, the
// time-zone offset it sends, and the clock value the device reports.
#pragma once

#include <cstddef>
#include <cstdint>

#include "datetime/datetime.h"

constexpr int32_t HTTP_API_TIMEZONE_MIN = -720;  // minutes east of UTC
constexpr int32_t HTTP_API_TIMEZONE_MAX = 840;
constexpr size_t HTTP_API_TIME_TEXT_SIZE = 32;

// "YYYY-MM-DDTHH:MM:SS" (decimal numbers; anything after the seconds is ignored). A value that
// ends in "Z" is UTC and gets `timezone_offset` minutes added; any other is local time. False
// for fewer than six numbers, a number that is not a date-time field (a day past its month's
// end included), or a local result outside the clock's years 2000 to 2099.
bool http_api_time_parse_timestamp(const char* text, int32_t timezone_offset, DateTime* local);

// "H:M" with an optionally signed hour and minutes 0 to 59. The minutes take the hour's sign;
// with an hour of 0 (or "-0") they count as negative. False for other texts and for offsets
// outside -720 to 840 minutes.
bool http_api_time_parse_timezone(const char* text, int32_t* offset);

// "YYYY-MM-DDTHH:MM:SS+HH:MM": "+" only for an offset above 0, so a zero offset reads "-00:00".
void http_api_time_format(const DateTime* local, int32_t timezone_offset,
                          char out[HTTP_API_TIME_TEXT_SIZE]);
