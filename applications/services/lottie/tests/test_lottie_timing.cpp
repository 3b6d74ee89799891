// Frame timing of a lottie task: rate and period from the document, the frame position after a
// given time, and its wrap-around.
#include <gtest/gtest.h>

#include <cmath>

#include "lottie/lottie_i.h"

namespace {

TEST(LottieTiming, RateAndPeriodComeFromTheDocument) {
    const struct {
        size_t frames;
        double rate;
        float max_frame;
        uint32_t period_ms;
    } cases[] = {
        {60, 30.0, 59, 33},  // 60 frames over 2 s
        {1, 100.0, 0, 10},   // a single frame still has a rate
        {48, 24.0, 47, 41},  // 41.67 ms: whole milliseconds, rounded down
        {10, 0.5, 9, 2000},  // slow
        {5, 4000.0, 4, 1},   // faster than the tick: at least 1 ms
    };
    for (const auto& c : cases) {
        float fps = 0, max_frame = -1;
        ASSERT_TRUE(lottie_timing(c.frames, c.rate, &fps, &max_frame)) << c.frames;
        EXPECT_FLOAT_EQ(fps, (float)c.rate) << c.frames;
        EXPECT_EQ(max_frame, c.max_frame) << c.frames;
        EXPECT_EQ(lottie_timer_period(fps), c.period_ms) << c.frames;
    }
}

TEST(LottieTiming, NoFramesOrNoRateIsRefused) {
    const struct {
        size_t frames;
        double rate;
    } cases[] = {{0, 30.0}, {60, 0.0}, {60, -30.0}, {60, NAN}, {60, INFINITY}, {60, 1e-320}};
    for (const auto& c : cases) {
        float fps = 0, max_frame = 0;
        EXPECT_FALSE(lottie_timing(c.frames, c.rate, &fps, &max_frame))
            << c.frames << " " << c.rate;
    }
}

TEST(LottieTiming, FramePositionFollowsElapsedTimeAndWraps) {
    const struct {
        float current;
        uint32_t elapsed_ms;
        float fps;
        float max_frame;
        float expected;
    } cases[] = {
        {0, 0, 30, 59, 0},        {0, 100, 30, 59, 3},
        {10, 1000, 30, 59, 40},   {59, 50, 30, 59, 1.5},  // 60.5 goes on as 1.5
        {58, 33, 30, 59, 58.99f},                         // just below the end: no wrap
        {0, 10000, 30, 59, 5},     // a 10 s stall: 300 frames, five whole passes of 59
        {0, 3600000, 30, 59, 30},  // an hour: 108000 frames, 108000 mod 59
        {0, 500, 30, 0, 0},        // a single frame stays at 0
    };
    for (const auto& c : cases) {
        const float got = lottie_frame_advance(c.current, c.elapsed_ms, c.fps, c.max_frame);
        EXPECT_NEAR(got, c.expected, 0.01) << c.current << " + " << c.elapsed_ms << " ms";
        EXPECT_GE(got, 0.0f);
        EXPECT_LE(got, c.max_frame);
    }
}

}  // namespace
