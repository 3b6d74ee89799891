// Timer label: the three time formats with their fonts (golden pictures), and the blink at 0.
#include <gtest/gtest.h>

#include "main/vesk/widgets/timer_label.h"
#include "widget_fixture.h"

namespace {

class TimerLabelTest : public VeskWidgetTest {
protected:
    TimerLabel* make() {
        TimerLabel* label = timer_label_alloc(root(GuiDisplayIdFront));
        widget_set_pos(timer_label_get_base(label), 1, 1);
        return label;
    }
    uint32_t white_pixels() {
        uint32_t n = 0;
        for (int32_t y = 0; y < 16; y++)
            for (int32_t x = 0; x < 72; x++)
                n += pixel(display(GuiDisplayIdFront), x, y) == 0xFFFFFF;
        return n;
    }
    int32_t opa(TimerLabel* label) {
        return ui_obj_get_style_num(timer_label_get_base(label), UI_PROP_OPA);
    }
};

TEST_F(TimerLabelTest, FormatsAndFontsByRemainingTime) {
    const struct {
        const char* golden;
        uint32_t time_s;
        const char* text;
        const char* seconds;
        int32_t width;  // the regular numerals are 6 px, condensed digits 5, small 5
    } cases[] = {
        {"timer_label_59m59s", 59 * 60 + 59, "59:59", "", 30},
        {"timer_label_1h", 3600, "1:00", "00", 34},
        {"timer_label_9h59m59s", 10 * 3600 - 1, "9:59", "59", 34},
        {"timer_label_10h", 10 * 3600, "10:00", "00", 36},
        {"timer_label_0", 0, "00:00", "", 30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.golden);
        TimerLabel* label = make();
        timer_label_set_time(label, c.time_s);
        EXPECT_STREQ(timer_label_get_text(label), c.text);
        EXPECT_STREQ(timer_label_get_seconds_text(label), c.seconds);
        EXPECT_EQ(widget_get_width(timer_label_get_base(label)), c.width);
        EXPECT_EQ(widget_get_height(timer_label_get_base(label)), 14);
        render(GuiDisplayIdFront);
        expect_module_golden(display(GuiDisplayIdFront), c.golden);
        // Every lit pixel is white: the digits and the caption.
        for (int32_t y = 0; y < 16; y++)
            for (int32_t x = 0; x < 72; x++) {
                const uint32_t p = pixel(display(GuiDisplayIdFront), x, y);
                ASSERT_TRUE(p == 0 || p == 0xFFFFFFu) << x << "," << y;
            }
        timer_label_free(label);
    }
}

TEST_F(TimerLabelTest, ChangingFormatsBackDropsTheSeconds) {
    // A label that went through the hours formats shows 61 s as one that never did.
    TimerLabel* label = make();
    timer_label_set_time(label, 61);
    render(GuiDisplayIdFront);
    const std::vector<uint8_t> fresh = buffers[GuiDisplayIdFront];
    timer_label_set_time(label, 10 * 3600);
    render(GuiDisplayIdFront);
    EXPECT_NE(buffers[GuiDisplayIdFront], fresh);
    timer_label_set_time(label, 61);
    EXPECT_STREQ(timer_label_get_text(label), "01:01");
    EXPECT_STREQ(timer_label_get_seconds_text(label), "");
    render(GuiDisplayIdFront);
    EXPECT_EQ(buffers[GuiDisplayIdFront], fresh);
}

TEST_F(TimerLabelTest, BlinksThreeTimesThenStaysVisible) {
    TimerLabel* label = make();
    timer_label_set_time(label, 0);
    render(GuiDisplayIdFront);
    const uint32_t lit = white_pixels();
    ASSERT_GT(lit, 0u);
    timer_label_blink(label);
    const std::vector<int32_t> values = trace(2600, [&] { return opa(label); });
    // Each blink: down in 166 ms, up in 166 ms, then 500 ms at full opacity (the animation
    // steps every 16 ms, so each phase may end up to a step late).
    const std::vector<size_t> at = dips(values, 0, 255);
    ASSERT_EQ(at.size(), 3u);
    const size_t expected[3] = {166, 166 + 332 + 500, 166 + 2 * (332 + 500)};
    for (int i = 0; i < 3; i++) {
        EXPECT_NEAR(double(at[i]), double(expected[i]), 16.0 * (1 + 3 * i)) << "blink " << i;
    }
    // Half way down after about 83 ms; fully visible while held between blinks.
    EXPECT_NEAR(values[83], 128, 40);
    for (size_t t = 332 + 20; t < 332 + 480; t++) ASSERT_EQ(values[t], 255) << t;
    EXPECT_EQ(values.back(), 255);
    EXPECT_EQ(ui_anim_count_running(), 0u);

    // On the display: gone at the bottom of a blink, back afterwards.
    timer_label_blink(label);
    run_for(166, 1);
    render(GuiDisplayIdFront);
    EXPECT_EQ(white_pixels(), 0u);
    run_for(2400, 1);
    render(GuiDisplayIdFront);
    EXPECT_EQ(white_pixels(), lit);
}

TEST_F(TimerLabelTest, NullArgumentsAreFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a storage thread runs
    EXPECT_DEATH(timer_label_alloc(nullptr), "");
    EXPECT_DEATH(timer_label_set_time(nullptr, 1), "");
    EXPECT_DEATH(timer_label_blink(nullptr), "");
}

}  // namespace
