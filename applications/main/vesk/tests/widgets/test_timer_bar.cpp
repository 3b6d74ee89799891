// Timer bar: the fill per fraction (rounded to whole pixels, the animation's right end at the
// fill's end), the trough colours, and one play of frames 0 to 59 per value.
#include <gtest/gtest.h>

#include <cmath>

#include "applications/services/gui/modules/anim_image.h"
#include "main/vesk/widgets/timer_bar.h"
#include "widget_fixture.h"

namespace {

constexpr uint32_t kTrough = 0x102030;
// The test animation: column x of frame f is red 3 x + 3, green 4 f + 4, blue 0x80, so a pixel
// tells the column and the frame it came from.
uint32_t column_colour(uint32_t x, uint32_t frame) {
    return (3 * x + 3) << 16 | (4 * frame + 4) << 8 | 0x80;
}

class TimerBarTest : public VeskWidgetTest {
protected:
    void SetUp() override {
        VeskWidgetTest::SetUp();
        preset = {nullptr, color_hex_to_rgb(kTrough)};
        path = put_anim("bar.anim", 71, 1, 60, 30, column_colour);
        preset.anim_path = path.c_str();
        // A white ground shows that the trough is drawn even when black.
        Widget* ground = widget_alloc(root(GuiDisplayIdFront));
        widget_set_size(ground, 72, 16);
        widget_set_background_color(ground, color_hex_to_rgb(0xFFFFFF));
        bar = timer_bar_alloc(root(GuiDisplayIdFront));
        widget_set_pos(timer_bar_get_base(bar), 1, 15);
    }
    uint32_t at(int32_t bar_x) {
        render(GuiDisplayIdFront);
        return pixel(display(GuiDisplayIdFront), 1 + bar_x, 15);
    }
    // Pixels of the bar that show the animation (blue 0x80) and where they start.
    int32_t animated_pixels() {
        render(GuiDisplayIdFront);
        int32_t n = 0;
        for (int32_t x = 0; x < 71; x++)
            n += (pixel(display(GuiDisplayIdFront), 1 + x, 15) & 0xFF) == 0x80;
        return n;
    }

    std::string path;
    TimerBarPreset preset;
    TimerBar* bar = nullptr;
};

TEST_F(TimerBarTest, TroughIsBlackUntilAPresetThenItsColour) {
    EXPECT_EQ(widget_get_width(timer_bar_get_base(bar)), 71);
    EXPECT_EQ(widget_get_height(timer_bar_get_base(bar)), 1);
    timer_bar_set_value(bar, 0.5f);
    for (int32_t x : {0, 35, 70}) EXPECT_EQ(at(x), 0u) << x;
    EXPECT_EQ(pixel(display(GuiDisplayIdFront), 0, 15), 0xFFFFFFu);  // left of the bar
    timer_bar_set_preset(bar, &preset);
    EXPECT_EQ(at(70), kTrough);
    EXPECT_EQ(timer_bar_get_fill_width(bar), 36);  // the value stays
}

TEST_F(TimerBarTest, FillIsTheRoundedElapsedShareWithTheAnimationsEndAtItsEdge) {
    timer_bar_set_preset(bar, &preset);
    const struct {
        float fraction;
        int32_t fill;
    } cases[] = {
        {0.0f, 0},    {0.5f, 36},  {1.0f, 71}, {0.3f, 21}, {0.007f, 0},
        {0.0071f, 1}, {0.99f, 70}, {-0.2f, 0}, {1.7f, 71}, {std::nanf(""), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fraction);
        timer_bar_set_value(bar, c.fraction);
        EXPECT_EQ(timer_bar_get_fill_width(bar), c.fill);
        EXPECT_EQ(animated_pixels(), c.fill);
        if (c.fill > 0) {
            // The last column of the animation sits at the fill's last pixel, frame 0 shows.
            EXPECT_EQ(at(c.fill - 1), column_colour(70, 0));
            EXPECT_EQ(at(0), column_colour(uint32_t(71 - c.fill), 0));
        }
        if (c.fill < 71) {
            EXPECT_EQ(at(c.fill), kTrough);
        }
    }
}

TEST_F(TimerBarTest, EachValuePlaysFramesZeroToFiftyNineOnce) {
    timer_bar_set_preset(bar, &preset);
    AnimImage* anim = reinterpret_cast<AnimImage*>(
        find_descendant(timer_bar_get_base(bar), &anim_image_lvgl_class));
    ASSERT_NE(anim, nullptr);
    EXPECT_FALSE(anim_image_is_playing(anim));  // nothing plays before a value
    timer_bar_set_value(bar, 1.0f);
    EXPECT_EQ(anim_image_get_range(anim).begin_idx, 0u);
    EXPECT_EQ(anim_image_get_range(anim).end_idx, 59u);
    EXPECT_FALSE(anim_image_get_range(anim).loop);
    EXPECT_EQ(at(70), column_colour(70, 0));
    run_for(340, 2);  // ten frames at 33 ms
    EXPECT_EQ(at(70), column_colour(70, 10));
    run_for(2000, 4);  // past the end: stays on frame 59
    EXPECT_EQ(at(70), column_colour(70, 59));
    EXPECT_FALSE(anim_image_is_playing(anim));
    timer_bar_set_value(bar, 1.0f);  // the next value plays again from frame 0
    EXPECT_EQ(at(70), column_colour(70, 0));
    EXPECT_TRUE(anim_image_is_playing(anim));
}

TEST_F(TimerBarTest, TheAppsPresets) {
    const struct {
        const TimerBarPreset* preset;
        uint32_t trough;
    } cases[] = {{&timer_bar_preset_work, 0x4A0000}, {&timer_bar_preset_rest, 0x003B28}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.preset->anim_path);
        timer_bar_set_preset(bar, c.preset);
        timer_bar_set_value(bar, 0.5f);
        EXPECT_EQ(at(70), c.trough);
        EXPECT_EQ(animated_pixels(), 0);  // the app's art is not the test pattern
        EXPECT_NE(at(0), c.trough);
        EXPECT_NE(at(35), c.trough);
    }
    timer_bar_set_preset(bar, &timer_bar_preset_work);
    timer_bar_set_value(bar, 0.5f);
    run_for(2500, 4);
    render(GuiDisplayIdFront);
    expect_module_golden(display(GuiDisplayIdFront), "timer_bar_work_half");
}

TEST_F(TimerBarTest, NullArgumentsAreFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a storage thread runs
    EXPECT_DEATH(timer_bar_alloc(nullptr), "");
    EXPECT_DEATH(timer_bar_set_preset(bar, nullptr), "");
    EXPECT_DEATH(timer_bar_set_value(nullptr, 0.5f), "");
}

}  // namespace
