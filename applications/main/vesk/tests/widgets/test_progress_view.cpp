// Progress view: the count text, the bars' widths, the done bar's grow and the next bar's blink
// on the toolkit's manual tick (read from the rendered front frame), and golden pictures.
#include "main/vesk/widgets/progress_view.h"
#include "ui/anim.h"
#include "widget_fixture.h"

// Comparison and printing for the table (found by argument lookup, so beside the type).
bool operator==(const ProgressViewBars& a, const ProgressViewBars& b) {
    return a.done == b.done && a.next == b.next && a.rest == b.rest;
}

std::ostream& operator<<(std::ostream& out, const ProgressViewBars& b) {
    return out << "{" << b.done << ", " << b.next << ", " << b.rest << "}";
}

namespace {

constexpr uint32_t kNext = 0x6F6F6F;
constexpr uint32_t kRest = 0x333333;
constexpr uint32_t kSeparator = 0xFF7778;
constexpr int32_t kBarRow = 12;  // a row of the display inside the 6-pixel bar row (10 to 15)

// A grey within the change of one animation step (16 of the 1000 ms) of `target`.
bool grey_near(uint32_t c, uint32_t target) {
    for (int shift : {0, 8, 16}) {
        const int a = int(c >> shift & 0xFF), b = int(target >> shift & 0xFF);
        if (a - b > 2 || b - a > 2) return false;
    }
    return true;
}

class ProgressViewTest : public VeskWidgetTest {
protected:
    ProgressView* make(uint32_t done, uint32_t total) {
        ProgressView* view = progress_view_alloc(root(GuiDisplayIdFront));
        progress_view_set_progress(view, done, total);
        return view;
    }
    uint32_t front_pixel(int32_t x, int32_t y) {
        render(GuiDisplayIdFront);
        return pixel(display(GuiDisplayIdFront), x, y);
    }
};

struct BarsCase {
    uint32_t done, total;
    const char* text;
    ProgressViewBars before;  // as set: the done bar one cycle short
    ProgressViewBars after;   // once grown
};

// 72 pixels: the separator takes 1, a cycle of 4 is 71 / 4 = 17.75 pixels (edges rounded).
const BarsCase BARS_CASES[] = {
    {0, 4, "0/4", {0, 18, 53}, {0, 18, 53}},
    {1, 4, "1/4", {0, 18, 53}, {18, 18, 35}},
    {2, 4, "2/4", {18, 17, 36}, {36, 17, 18}},  // the next bar is the third cycle
    {4, 4, "4/4", {53, 0, 18}, {71, 0, 0}},
    {6, 4, "4/4", {53, 0, 18}, {71, 0, 0}},  // more than the total shows all done
    {1, 1, "1/1", {0, 0, 71}, {71, 0, 0}},
    {0, 0, "0/0", {0, 0, 71}, {0, 0, 71}},
};

class ProgressViewBarsTest : public ProgressViewTest,
                             public testing::WithParamInterface<BarsCase> {};

TEST_P(ProgressViewBarsTest, WidthsBeforeAndAfterTheGrow) {
    const BarsCase& c = GetParam();
    ProgressView* view = make(c.done, c.total);
    EXPECT_STREQ(progress_view_get_count_text(view), c.text);
    EXPECT_EQ(progress_view_get_bars(view), c.before);
    run_for(1100);
    EXPECT_EQ(progress_view_get_bars(view), c.after);
    // What the frame shows: the separator right after the done bar.
    EXPECT_EQ(front_pixel(c.after.done, kBarRow), kSeparator);
}

INSTANTIATE_TEST_SUITE_P(Table, ProgressViewBarsTest, testing::ValuesIn(BARS_CASES),
                         [](const auto& info) {
                             return std::to_string(info.param.done) + "_of_" +
                                    std::to_string(info.param.total);
                         });

TEST_F(ProgressViewTest, DoneBarGrowsAfterHalfASecond) {
    ProgressView* view = make(2, 4);
    const struct {
        uint32_t at_ms;
        int32_t min, max;  // the done bar's width
    } moments[] = {
        {0, 18, 18},    {450, 18, 18},  // the delay
        {750, 19, 35},                  // on the way
        {1050, 36, 36}, {3000, 36, 36},
    };
    uint32_t now = 0;
    int32_t last = 0;
    for (const auto& m : moments) {
        run_for(m.at_ms - now);
        now = m.at_ms;
        const int32_t done = progress_view_get_bars(view).done;
        EXPECT_GE(done, m.min) << m.at_ms << " ms";
        EXPECT_LE(done, m.max) << m.at_ms << " ms";
        EXPECT_GE(done, last) << "never shrinks";
        last = done;
    }
}

TEST_F(ProgressViewTest, NextBarBlinksUnlessAllDone) {
    ProgressView* view = make(1, 3);
    run_for(1100);
    const int32_t next_x = progress_view_get_bars(view).done + 1;
    // From the start: 700 ms delay, then 1000 ms to the rest colour and 1000 ms back, again and
    // again. Moments are counted from setting the progress.
    const struct {
        uint32_t at_ms;
        uint32_t colour;  // 0: strictly between the two; else within one 16 ms step of it
    } moments[] = {
        {1100, 0}, {1700, kRest}, {2200, 0}, {2700, kNext}, {3700, kRest},
    };
    uint32_t now = 1100;
    for (const auto& m : moments) {
        run_for(m.at_ms - now);
        now = m.at_ms;
        const uint32_t c = front_pixel(next_x, kBarRow);
        if (m.colour) {
            EXPECT_TRUE(grey_near(c, m.colour)) << std::hex << c << " at " << std::dec << m.at_ms;
        } else {
            EXPECT_TRUE(c < kNext && c > kRest) << std::hex << c << " at " << std::dec << m.at_ms;
        }
    }

    // Endless: still changing several periods later.
    run_for(6000 - now);
    const uint32_t later = front_pixel(next_x, kBarRow);
    run_for(250);
    EXPECT_NE(front_pixel(next_x, kBarRow), later);

    // All cycles done: no next bar and nothing left running once the done bar has grown.
    progress_view_set_progress(view, 3, 3);
    run_for(1100);
    EXPECT_EQ(progress_view_get_bars(view).next, 0);
    EXPECT_EQ(ui_anim_count_running(), 0u);
}

TEST_F(ProgressViewTest, Golden) {
    make(1, 4);
    run_for(1100);  // grown, the next bar on its way to the dark end
    expect_module_golden(display(GuiDisplayIdFront), "progress_view_1_of_4_front");
    ui_obj_clean(ui_display_get_screen_active(display(GuiDisplayIdFront)));
    make(4, 4);
    run_for(1100);
    expect_module_golden(display(GuiDisplayIdFront), "progress_view_4_of_4_front");
}

}  // namespace

namespace {

TEST_F(ProgressViewTest, NullIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(progress_view_set_progress(nullptr, 1, 4), testing::ExitedWithCode(3),
                "mirt_check failed");
    EXPECT_EXIT(progress_view_alloc(nullptr), testing::ExitedWithCode(3), "mirt_check failed");
}

}  // namespace
