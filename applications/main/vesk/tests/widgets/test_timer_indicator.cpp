// Timer indicator: each state loads only its own file; WorkBig to Work plays the transition once
// while the width shrinks from 70 to 40 on the Bezier path, then loops Work.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "log_capture.h"
#include "main/vesk/widgets/timer_indicator.h"
#include "widget_fixture.h"

namespace {

// One solid colour per file, so the display tells which file shows.
constexpr uint32_t kColours[5] = {0xC00000, 0x00C000, 0xC0C000, 0x00C0C0, 0x0000C0};
constexpr uint32_t kTransitionFrames = 20;  // at 30 fps: 33 ms a frame

// The width the shrink should have after `ms`: the cubic Bezier from (0, 0) to (1, 1) with the
// control points (0.3, 0) and (0.3, 1) (307 and 1024 of 1024), solved in floating point.
double expected_width(double ms) {
    const double x1 = 307.0 / 1024, x2 = 307.0 / 1024;
    auto curve = [](double s, double p1, double p2) {
        return 3 * (1 - s) * (1 - s) * s * p1 + 3 * (1 - s) * s * s * p2 + s * s * s;
    };
    const double t = std::min(ms / 666.0, 1.0);
    double lo = 0, hi = 1;
    for (int i = 0; i < 60; i++) {
        const double mid = (lo + hi) / 2;
        (curve(mid, x1, x2) < t ? lo : hi) = mid;
    }
    return 70 - 30 * curve(lo, 0.0, 1.0);
}

class TimerIndicatorTest : public VeskWidgetTest {
protected:
    // Writes the state files (those flagged in `present`) and the transition; the others are
    // named but missing.
    void write_sources(const bool present[4]) {
        const char* names[4] = {"work.anim", "rest.anim", "work_big.anim", "rest_big.anim"};
        const uint32_t widths[4] = {40, 40, 70, 70};
        for (int i = 0; i < 4; i++) {
            const uint32_t colour = kColours[i];
            paths[i] = present[i] ? put_anim(names[i], widths[i], 14, 60, 30,
                                             [=](uint32_t, uint32_t) { return colour; })
                                  : "/ext/test/missing_" + std::string(names[i]);
        }
        paths[4] = put_anim("transition.anim", 70, 14, kTransitionFrames, 30,
                            [](uint32_t, uint32_t) { return kColours[4]; });
        sources = {paths[0].c_str(), paths[1].c_str(), paths[2].c_str(), paths[3].c_str(),
                   paths[4].c_str()};
    }
    TimerIndicator* make() {
        TimerIndicator* indicator = timer_indicator_alloc(root(GuiDisplayIdFront));
        timer_indicator_set_anim_sources(indicator, &sources);
        return indicator;
    }
    int32_t width(TimerIndicator* indicator) {
        return widget_get_width(timer_indicator_get_base(indicator));
    }
    // The colour of the indicator's top-left pixel on the display.
    uint32_t shown(TimerIndicator* indicator) {
        (void)indicator;
        render(GuiDisplayIdFront);
        return pixel(display(GuiDisplayIdFront), 0, 0);
    }

    std::string paths[5];
    TimerIndicatorAnimSources sources = {};
};

TEST_F(TimerIndicatorTest, EachStateLoadsOnlyItsOwnFile) {
    const struct {
        TimerIndicatorState state;
        int32_t width;
    } cases[] = {{TimerIndicatorStateWork, 40},
                 {TimerIndicatorStateRest, 40},
                 {TimerIndicatorStateWorkBig, 70},
                 {TimerIndicatorStateRestBig, 70}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.state));
        bool present[4] = {};
        present[c.state] = true;
        write_sources(present);
        LogCapture logs;
        TimerIndicator* indicator = make();
        timer_indicator_set_state(indicator, c.state);
        AnimImage* anim = timer_indicator_get_anim_image(indicator);
        EXPECT_TRUE(anim_image_is_loaded(anim));
        EXPECT_TRUE(anim_image_is_playing(anim));
        EXPECT_TRUE(anim_image_get_range(anim).loop);
        EXPECT_EQ(width(indicator), c.width);
        EXPECT_EQ(shown(indicator), kColours[c.state]);
        // No other file was even tried.
        EXPECT_TRUE(logs.messages("AnimImage").empty());
        timer_indicator_free(indicator);
    }
}

TEST_F(TimerIndicatorTest, WorkBigToWorkShrinksOnTheBezierPath) {
    const bool all[4] = {true, true, true, true};
    write_sources(all);
    TimerIndicator* indicator = make();
    timer_indicator_set_state(indicator, TimerIndicatorStateWorkBig);
    EXPECT_EQ(width(indicator), 70);
    timer_indicator_set_state(indicator, TimerIndicatorStateWork);
    EXPECT_EQ(shown(indicator), kColours[4]);  // the transition file
    EXPECT_FALSE(anim_image_get_range(timer_indicator_get_anim_image(indicator)).loop);
    EXPECT_EQ(width(indicator), 70);
    // Widths over the 666 ms follow the curve (the animation steps every 16 ms, so a sample may
    // lag by one step), never widening.
    std::vector<int32_t> widths = trace(700, [&] { return width(indicator); });
    for (size_t ms : {50, 100, 200, 332, 450, 566, 640}) {
        const double now = expected_width(double(ms + 1));
        const double step_ago = expected_width(double(ms + 1) - 17.0);
        EXPECT_LE(widths[ms], std::ceil(step_ago) + 1) << ms;
        EXPECT_GE(widths[ms], std::floor(now) - 1) << ms;
    }
    EXPECT_GE(widths[99], 68);  // slow start: linear would be at 65
    for (size_t t = 1; t < widths.size(); t++) ASSERT_LE(widths[t], widths[t - 1]) << t;
    // The transition has played once (20 frames at 33 ms); Work loops at its own width.
    EXPECT_EQ(widths.back(), 40);
    EXPECT_EQ(shown(indicator), kColours[TimerIndicatorStateWork]);
    AnimImage* anim = timer_indicator_get_anim_image(indicator);
    EXPECT_TRUE(anim_image_get_range(anim).loop);
    EXPECT_EQ(anim_image_get_frame_count(anim), 60u);
    run_for(3000, 4);
    EXPECT_TRUE(anim_image_is_playing(anim));
    EXPECT_EQ(width(indicator), 40);
}

TEST_F(TimerIndicatorTest, OtherChangesSwitchAtOnce) {
    const bool all[4] = {true, true, true, true};
    write_sources(all);
    const struct {
        TimerIndicatorState from, to;
        int32_t width;
    } cases[] = {
        {TimerIndicatorStateWork, TimerIndicatorStateWorkBig, 70},
        {TimerIndicatorStateRest, TimerIndicatorStateWork, 40},
        {TimerIndicatorStateRestBig, TimerIndicatorStateWork, 40},
        {TimerIndicatorStateWorkBig, TimerIndicatorStateRest, 40},
        {TimerIndicatorStateWorkBig, TimerIndicatorStateRestBig, 70},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to));
        TimerIndicator* indicator = make();
        timer_indicator_set_state(indicator, c.from);
        timer_indicator_set_state(indicator, c.to);
        EXPECT_EQ(width(indicator), c.width);
        EXPECT_EQ(shown(indicator), kColours[c.to]);
        EXPECT_TRUE(anim_image_get_range(timer_indicator_get_anim_image(indicator)).loop);
        timer_indicator_free(indicator);
    }
}

TEST_F(TimerIndicatorTest, ALaterStateDuringTheShrinkWins) {
    const bool all[4] = {true, true, true, true};
    write_sources(all);
    TimerIndicator* indicator = make();
    timer_indicator_set_state(indicator, TimerIndicatorStateWorkBig);
    timer_indicator_set_state(indicator, TimerIndicatorStateWork);
    run_for(200);
    timer_indicator_set_state(indicator, TimerIndicatorStateRest);
    EXPECT_EQ(width(indicator), 40);
    run_for(1000, 4);
    EXPECT_EQ(width(indicator), 40);
    EXPECT_EQ(shown(indicator), kColours[TimerIndicatorStateRest]);
}

TEST_F(TimerIndicatorTest, TheAppsFilesLoad) {
    TimerIndicator* indicator = timer_indicator_alloc(root(GuiDisplayIdFront));
    timer_indicator_set_anim_sources(indicator, &timer_indicator_vesk_sources);
    for (TimerIndicatorState s : {TimerIndicatorStateWorkBig, TimerIndicatorStateWork,
                                  TimerIndicatorStateRest, TimerIndicatorStateRestBig}) {
        timer_indicator_set_state(indicator, s);
        run_for(1000, 4);
        EXPECT_TRUE(anim_image_is_loaded(timer_indicator_get_anim_image(indicator))) << int(s);
        EXPECT_EQ(width(indicator), s >= TimerIndicatorStateWorkBig ? 70 : 40) << int(s);
    }
}

TEST_F(TimerIndicatorTest, ProgrammingErrorsAreFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a storage thread runs
    TimerIndicator* indicator = timer_indicator_alloc(root(GuiDisplayIdFront));
    EXPECT_DEATH(timer_indicator_set_state(indicator, TimerIndicatorStateWork), "");  // no sources
    timer_indicator_set_anim_sources(indicator, &timer_indicator_vesk_sources);
    EXPECT_DEATH(timer_indicator_set_state(indicator, TimerIndicatorState(4)), "");
    EXPECT_DEATH(timer_indicator_set_anim_sources(indicator, nullptr), "");
    EXPECT_DEATH(timer_indicator_alloc(nullptr), "");
    EXPECT_DEATH(timer_indicator_get_anim_image(nullptr), "");
}

}  // namespace
