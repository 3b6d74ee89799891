// Countdown formats and updates with a clock the test controls.
#include <climits>

#include "gui/modules/countdown.h"
#include "support/module_fixture.h"

namespace {

// Fake clock the tests drive by hand: utc is the current UTC second, and utc_reads counts each
// call to fake_utc so a test can check how often the countdown read the time.
struct FakeClock {
    int64_t utc = 1'700'000'000;
    // Only fake_utc increments this; datetime reads through fake_datetime are not counted.
    uint32_t utc_reads = 0;
    // The clock's date and time follow the UTC seconds (only "changed or not" matters).
    DateTime datetime() const {
        DateTime d = {};
        d.second = uint8_t(utc % 60);
        d.minute = uint8_t(utc / 60 % 60);
        d.hour = uint8_t(utc / 3600 % 24);
        // Day is kept in 1..28 so the date is valid for month 1 whatever utc holds; for the
        // starting utc of 1,700,000,000 the fields come out as day 20, 22:13:20.
        d.day = uint8_t(1 + utc / 86400 % 28);
        d.month = 1;
        d.year = 2030;
        return d;
    }
};

// Countdown callback for the calendar time; the context is the fixture's FakeClock.
void fake_datetime(DateTime* datetime, void* context) {
    *datetime = static_cast<FakeClock*>(context)->datetime();
}
// Countdown callback for UTC seconds; it counts the read before returning the value.
int64_t fake_utc(void* context) {
    auto* clock = static_cast<FakeClock*>(context);
    clock->utc_reads++;
    return clock->utc;
}

struct CountdownTest : ModuleTest {
    FakeClock clock;
    Countdown* countdown = nullptr;
    // The clock is installed right after allocation and before any countdown_begin, so every
    // formatted value comes from the fake clock.
    void SetUp() override {
        ModuleTest::SetUp();
        countdown = countdown_alloc(root(GuiDisplayIdFront));
        const CountdownClock source = {fake_datetime, fake_utc, &clock};
        countdown_set_clock(countdown, &source);
    }
    // Wraps the C string in std::string so EXPECT_EQ compares text, not pointers.
    std::string text() const { return countdown_get_text(countdown); }
};

TEST_F(CountdownTest, Formats) {
    struct Case {
        const char* what;
        int64_t offset;  // target - now
        CountdownDirection direction;
        CountdownShowHour hours;
        const char* text;
    };
    const Case cases[] = {
        {"past time, hours when not zero", -50, CountdownDirectionTimeLeft,
         CountdownShowHourWhenNonZero, "00:00"},
        {"past time, hours always", -50, CountdownDirectionTimeLeft, CountdownShowHourAlways,
         "00:00:00"},
        {"under an hour", 59 * 60 + 7, CountdownDirectionTimeLeft, CountdownShowHourWhenNonZero,
         "59:07"},
        {"under an hour, hours always", 65, CountdownDirectionTimeLeft, CountdownShowHourAlways,
         "00:01:05"},
        {"one hour", 3600, CountdownDirectionTimeLeft, CountdownShowHourWhenNonZero, "01:00:00"},
        {"one hour since", -3600 - 61, CountdownDirectionTimeSince, CountdownShowHourWhenNonZero,
         "01:01:01"},
        {"since a future time", 30, CountdownDirectionTimeSince, CountdownShowHourAlways,
         "00:00:00"},
        {"59 hours", 59 * 3600 + 59 * 60 + 59, CountdownDirectionTimeLeft,
         CountdownShowHourWhenNonZero, "59:59:59"},
        {"60 hours do not wrap to 0", 60 * 3600, CountdownDirectionTimeLeft,
         CountdownShowHourWhenNonZero, "60:00:00"},
        {"100 hours widen the field", 100 * 3600 + 5, CountdownDirectionTimeLeft,
         CountdownShowHourWhenNonZero, "100:00:05"},
    };
    // One countdown serves every case: countdown_begin restarts it with a new target, and the text
    // is expected at once, without running the timer.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Example: "one hour since" gives a target 3661 s in the past; counting time since, that
        // is 1 h 1 min 1 s, so "01:01:01".
        countdown_begin(countdown, clock.utc + c.offset, c.direction, c.hours);
        EXPECT_EQ(text(), c.text);
    }
}

TEST_F(CountdownTest, ExtremeMomentsSaturateInsteadOfOverflowing) {
    // With now near INT64_MIN and the target at INT64_MAX, target minus now does not fit in
    // int64_t; the expected text is the largest value, INT64_MAX seconds, instead of a wrapped
    // one.
    clock.utc = INT64_MIN + 10;
    countdown_begin(countdown, INT64_MAX, CountdownDirectionTimeLeft, CountdownShowHourAlways);
    // INT64_MAX seconds: 2562047788015215 h 30 min 7 s.
    EXPECT_EQ(text(), "2562047788015215:30:07");
    // Time since a target still in the future shows zero, as in the "since a future time" case.
    countdown_begin(countdown, INT64_MAX, CountdownDirectionTimeSince, CountdownShowHourAlways);
    EXPECT_EQ(text(), "00:00:00");
    // The mirror case: now at INT64_MAX and the target at INT64_MIN, counting time since, also
    // gives the largest value.
    clock.utc = INT64_MAX;
    countdown_begin(countdown, INT64_MIN, CountdownDirectionTimeSince, CountdownShowHourAlways);
    EXPECT_EQ(text(), "2562047788015215:30:07");
}

TEST_F(CountdownTest, TimerUpdatesOnlyWhenTheClockChanged) {
    countdown_begin(countdown, clock.utc + 10, CountdownDirectionTimeLeft,
                    CountdownShowHourWhenNonZero);
    EXPECT_EQ(text(), "00:10");
    const uint32_t reads = clock.utc_reads;
    // For five update periods the fake datetime does not change, so the countdown must not call
    // the UTC callback again.
    run_for(5 * COUNTDOWN_UPDATE_PERIOD_MS, 10);
    EXPECT_EQ(clock.utc_reads, reads) << "the same second must not be read again";
    // Three seconds later the datetime's seconds field differs, so the next tick reads UTC exactly
    // once: 10 - 3 = 7 s left, "00:07".
    clock.utc += 3;
    run_for(COUNTDOWN_UPDATE_PERIOD_MS, 10);
    EXPECT_EQ(text(), "00:07");
    EXPECT_EQ(clock.utc_reads, reads + 1);
}

// Without countdown_begin the timer reads neither clock and the text stays empty.
TEST_F(CountdownTest, PausedUntilBegun) {
    run_for(3 * COUNTDOWN_UPDATE_PERIOD_MS, 10);
    EXPECT_EQ(clock.utc_reads, 0u);
    EXPECT_EQ(text(), "");
}

TEST_F(CountdownTest, OutOfRangeArgumentsAreFatal) {
    // The threadsafe style re-executes the test binary for each death statement instead of forking
    // the running process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Direction value 2 is outside the enum's range and must abort, as must hour mode 2 below.
    EXPECT_DEATH(countdown_begin(countdown, 0, CountdownDirection(2), CountdownShowHourAlways), "");
    EXPECT_DEATH(countdown_begin(countdown, 0, CountdownDirectionTimeLeft, CountdownShowHour(2)),
                 "");
    EXPECT_DEATH(countdown_alloc(nullptr), "");
}

}  // namespace
