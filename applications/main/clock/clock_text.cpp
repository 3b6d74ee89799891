/*
 * Writes the time, a newline, then the date, each field zero-padded, replacing the string's
 * contents.
 */
#include "applications/main/clock/clock_text.h"

void clock_format_time(const DateTime* datetime, MirtString* text) {
    mirt_string_printf(text, "   %02d:%02d:%02d\n%02d-%02d-%04d", datetime->hour, datetime->minute,
                       datetime->second, datetime->day, datetime->month, datetime->year);
}
