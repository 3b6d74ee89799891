/*
 * Formats three dates with one reused string, checking zero padding of single-digit fields,
 * midnight, and that each call replaces the previous text.
 */
#include <gtest/gtest.h>

#include "applications/main/clock/clock_text.h"

namespace {

struct Case {
    DateTime datetime;
    const char* text;
};

TEST(ClockText, FormatsTimeThenDate) {
    const Case cases[] = {
        {{9, 5, 3, 7, 3, 2026, 6}, "   09:05:03\n07-03-2026"},
        {{23, 59, 59, 31, 12, 1999, 5}, "   23:59:59\n31-12-1999"},
        {{0, 0, 0, 1, 1, 2000, 6}, "   00:00:00\n01-01-2000"},
    };
    MirtString* text = mirt_string_alloc();
    for (const Case& c : cases) {
        clock_format_time(&c.datetime, text);
        EXPECT_STREQ(mirt_string_get_cstr(text), c.text);
    }
    mirt_string_free(text);
}

}  // namespace
