/*
 * Checks the conversions against a table of known pairs and against the C library's gmtime_r over
 * the whole 32-bit range. It also covers the leap-year and month-length helpers, and validation's
 * field-only checks. Calls that violate a mirt_check precondition are expected to end the process.
 */
#include <gtest/gtest.h>

#include <ctime>

#include "datetime/datetime.h"

namespace {

struct KnownTime {
    uint32_t timestamp;
    DateTime datetime;  // hour, minute, second, day, month, year, weekday
};

// Entries are in field order hour, minute, second, day, month, year, weekday. They include leap
// days, century years and the two ends of the range. The last entry, 4294967295, is UINT32_MAX.
const KnownTime KNOWN_TIMES[] = {
    {0, {0, 0, 0, 1, 1, 1970, 4}},
    {68169600, {0, 0, 0, 29, 2, 1972, 2}},
    {946684800, {0, 0, 0, 1, 1, 2000, 6}},
    {951782400, {0, 0, 0, 29, 2, 2000, 2}},
    {951868800, {0, 0, 0, 1, 3, 2000, 3}},
    {978307200, {0, 0, 0, 1, 1, 2001, 1}},
    {1234567890, {23, 31, 30, 13, 2, 2009, 5}},
    {1709251199, {23, 59, 59, 29, 2, 2024, 4}},
    {4102444799, {23, 59, 59, 31, 12, 2099, 4}},
    {4294967295u, {6, 28, 15, 7, 2, 2106, 7}},
};

// Uses EXPECT rather than ASSERT so every differing field is reported. The trace names the
// timestamp that produced the mismatch.
void expect_same(const DateTime& actual, const DateTime& expected, uint32_t timestamp) {
    SCOPED_TRACE(testing::Message() << "timestamp " << timestamp);
    EXPECT_EQ(actual.year, expected.year);
    EXPECT_EQ(actual.month, expected.month);
    EXPECT_EQ(actual.day, expected.day);
    EXPECT_EQ(actual.hour, expected.hour);
    EXPECT_EQ(actual.minute, expected.minute);
    EXPECT_EQ(actual.second, expected.second);
    EXPECT_EQ(actual.weekday, expected.weekday);
}

TEST(DateTime, KnownTimestampsConvertBothWays) {
    for (const KnownTime& known : KNOWN_TIMES) {
        DateTime converted = {};
        datetime_timestamp_to_datetime(known.timestamp, &converted);
        expect_same(converted, known.datetime, known.timestamp);
        // Converting the expected value back must reproduce the timestamp. This works because the
        // weekday stored in the table is ignored in this direction.
        EXPECT_EQ(datetime_datetime_to_timestamp(&known.datetime), known.timestamp);
    }
}

// The C library's UTC conversion is an independent reference over the whole range.
TEST(DateTime, AgreesWithTheCLibraryAcrossTheRange) {
    // The step is 8384471 s, so the loop makes 513 checks, from 0 up to 4292849152.
    const uint32_t step = 86400u * 97u + 3671u;  // walks through every month, hour and weekday
    // A 64-bit counter lets the loop pass UINT32_MAX and stop instead of wrapping back to 0.
    for (uint64_t timestamp = 0; timestamp <= UINT32_MAX; timestamp += step) {
        time_t t = static_cast<time_t>(timestamp);
        struct tm reference;
        ASSERT_NE(gmtime_r(&t, &reference), nullptr);
        DateTime expected = {
            static_cast<uint8_t>(reference.tm_hour),
            static_cast<uint8_t>(reference.tm_min),
            static_cast<uint8_t>(reference.tm_sec),
            static_cast<uint8_t>(reference.tm_mday),
            static_cast<uint8_t>(reference.tm_mon + 1),
            static_cast<uint16_t>(reference.tm_year + 1900),
            static_cast<uint8_t>(reference.tm_wday == 0 ? 7 : reference.tm_wday),
        };
        DateTime converted = {};
        datetime_timestamp_to_datetime(static_cast<uint32_t>(timestamp), &converted);
        expect_same(converted, expected, static_cast<uint32_t>(timestamp));
        ASSERT_EQ(datetime_datetime_to_timestamp(&converted), timestamp);
        // Stops at the first failing timestamp so a single error does not repeat across hundreds
        // of steps.
        if (HasFailure()) return;
    }
}

TEST(DateTime, WeekdayIsIgnoredWhenConvertingToTimestamp) {
    // The two values differ only in weekday (1 and 6), so equal timestamps show that field plays
    // no part.
    DateTime a = {12, 0, 0, 15, 6, 2030, 1};
    DateTime b = a;
    b.weekday = 6;
    EXPECT_EQ(datetime_datetime_to_timestamp(&a), datetime_datetime_to_timestamp(&b));
}

TEST(DateTime, LeapYearsFollowTheGregorianRule) {
    struct {
        uint16_t year;
        bool leap;
    } cases[] = {{1900, false}, {1970, false}, {1972, true},  {2000, true},
                 {2023, false}, {2024, true},  {2100, false}, {2400, true}};
    for (const auto& c : cases) {
        EXPECT_EQ(datetime_is_leap_year(c.year), c.leap) << c.year;
        EXPECT_EQ(datetime_get_days_per_year(c.year), c.leap ? 366 : 365) << c.year;
    }
}

TEST(DateTime, DaysPerMonth) {
    const uint8_t common[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    for (uint8_t month = 1; month <= 12; month++) {
        EXPECT_EQ(datetime_get_days_per_month(false, month), common[month - 1]) << int(month);
        uint8_t leap = month == 2 ? 29 : common[month - 1];
        EXPECT_EQ(datetime_get_days_per_month(true, month), leap) << int(month);
    }
}

// Each case alters a fresh copy of a fully valid value, so only the changed field decides the
// result.
TEST(DateTime, ValidationChecksFieldRangesOnly) {
    const DateTime valid = {23, 59, 59, 31, 12, 2099, 7};
    struct Case {
        const char* name;
        void (*change)(DateTime&);
        bool expected;
    } cases[] = {
        {"unchanged", [](DateTime&) {}, true},
        {"earliest", [](DateTime& d) { d = {0, 0, 0, 1, 1, 2000, 1}; }, true},
        {"February 31st", [](DateTime& d) { d.year = 2024, d.month = 2, d.day = 31; }, true},
        {"year 2100", [](DateTime& d) { d.year = 2100; }, false},
        {"year 1999", [](DateTime& d) { d.year = 1999; }, false},
        {"hour 24", [](DateTime& d) { d.hour = 24; }, false},
        {"minute 60", [](DateTime& d) { d.minute = 60; }, false},
        {"second 60", [](DateTime& d) { d.second = 60; }, false},
        {"month 0", [](DateTime& d) { d.month = 0; }, false},
        {"month 13", [](DateTime& d) { d.month = 13; }, false},
        {"day 0", [](DateTime& d) { d.day = 0; }, false},
        {"day 32", [](DateTime& d) { d.day = 32; }, false},
        {"weekday 0", [](DateTime& d) { d.weekday = 0; }, false},
        {"weekday 8", [](DateTime& d) { d.weekday = 8; }, false},
    };
    for (const Case& c : cases) {
        DateTime d = valid;
        c.change(d);
        EXPECT_EQ(datetime_validate_datetime(&d), c.expected) << c.name;
    }
}

// The test expects a failed mirt_check to exit with code 3 and print "mirt_check failed". The
// threadsafe style runs each death statement in a fresh process.
TEST(DateTimeDeathTest, ProgrammingErrorsCrash) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    DateTime before_epoch = {0, 0, 0, 31, 12, 1969, 3};
    // One second past 2106-02-07 06:28:15, the last moment that fits in 32 bits.
    DateTime too_late = {6, 28, 16, 7, 2, 2106, 7};
    EXPECT_EXIT(datetime_get_days_per_month(false, 0), testing::ExitedWithCode(3),
                "mirt_check failed");
    EXPECT_EXIT(datetime_get_days_per_month(true, 13), testing::ExitedWithCode(3),
                "mirt_check failed");
    EXPECT_EXIT(datetime_datetime_to_timestamp(&before_epoch), testing::ExitedWithCode(3),
                "mirt_check failed");
    EXPECT_EXIT(datetime_datetime_to_timestamp(&too_late), testing::ExitedWithCode(3),
                "mirt_check failed");
}

}  // namespace
