// Overview label: the length texts, the columns' colours through the fade (read from the
// rendered front frame at chosen moments on the toolkit's manual tick), and its golden picture.
#include <set>
#include <string>

#include "main/vesk/widgets/overview_label.h"
#include "support/module_fixture.h"
#include "ui/anim.h"

namespace {

constexpr uint32_t kDim = 0x3F444D;
constexpr uint32_t kWhite = 0xFFFFFF;
constexpr uint32_t kRed = 0xFF0000;
constexpr uint32_t kGreen = 0x13F562;

class OverviewLabelTest : public ModuleTest {
protected:
    OverviewLabel* make(uint32_t work, uint32_t rest) {
        OverviewLabel* label = overview_label_alloc(root(GuiDisplayIdFront));
        overview_label_set_intervals(label, work, rest);
        return label;
    }
    // The colours of the lit pixels in the left (WORK) or right (REST) half of the front frame.
    std::set<uint32_t> colours(OverviewLabelColumn column) {
        render(GuiDisplayIdFront);
        std::set<uint32_t> seen;
        const int32_t x0 = column == OverviewLabelColumnWork ? 0 : 36;
        for (int32_t y = 0; y < 16; y++)
            for (int32_t x = x0; x < x0 + 36; x++)
                if (uint32_t p = pixel(display(GuiDisplayIdFront), x, y)) seen.insert(p);
        return seen;
    }
};

TEST_F(OverviewLabelTest, LengthTexts) {
    const struct {
        uint32_t minutes;
        const char* text;
    } cases[] = {{0, "0m"},     {5, "5m"},    {45, "45m"},   {59, "59m"},
                 {60, "1h"},    {61, "1:01"}, {90, "1:30"},  {120, "2h"},
                 {125, "2:05"}, {480, "8h"},  {479, "7:59"}, {1440, "24h"}};
    OverviewLabel* label = make(25, 5);
    for (const auto& c : cases) {
        char text[24];
        overview_label_format_length(text, sizeof(text), c.minutes);
        EXPECT_STREQ(text, c.text) << c.minutes;
        // The widget shows the same texts in both columns.
        overview_label_set_intervals(label, c.minutes, 2 * c.minutes);
        EXPECT_STREQ(overview_label_get_value_text(label, OverviewLabelColumnWork), c.text);
        overview_label_format_length(text, sizeof(text), 2 * c.minutes);
        EXPECT_STREQ(overview_label_get_value_text(label, OverviewLabelColumnRest), text);
    }
    EXPECT_STREQ(overview_label_get_header_text(label, OverviewLabelColumnWork), "WORK");
    EXPECT_STREQ(overview_label_get_header_text(label, OverviewLabelColumnRest), "REST");
}

TEST_F(OverviewLabelTest, ColumnsFadeInOneAfterTheOther) {
    make(25, 5);
    // Moments after setting the intervals, away from the 16 ms animation steps' edges.
    const struct {
        uint32_t at_ms;
        std::set<uint32_t> work, rest;
    } moments[] = {
        {0, {kDim}, {kDim}},               // both dim at first
        {500, {kRed, kWhite}, {kDim}},     // WORK in (250 ms), held
        {950, {kRed, kWhite}, {kDim}},     // still held
        {1500, {kDim}, {kGreen, kWhite}},  // WORK back after 750 ms; REST in from 1000 ms
        {1950, {kDim}, {kGreen, kWhite}},  // REST held
        {2500, {kDim}, {kDim}},            // REST back: the play lasts 2250 ms
        {4000, {kDim}, {kDim}},            // and does not repeat
    };
    uint32_t now = 0;
    for (const auto& m : moments) {
        run_for(m.at_ms - now);
        now = m.at_ms;
        EXPECT_EQ(colours(OverviewLabelColumnWork), m.work) << m.at_ms << " ms";
        EXPECT_EQ(colours(OverviewLabelColumnRest), m.rest) << m.at_ms << " ms";
    }
}

TEST_F(OverviewLabelTest, MidFadeColoursLieBetween) {
    make(25, 5);
    run_for(125);  // half way through the WORK fade-in
    const std::set<uint32_t> work = colours(OverviewLabelColumnWork);
    ASSERT_EQ(work.size(), 2u);
    // The header is on its way from the grey to red, the value from the grey to white.
    const uint32_t dim_r = kDim >> 16, dim_g = (kDim >> 8) & 0xFF, dim_b = kDim & 0xFF;
    int towards_red = 0, towards_white = 0;
    for (uint32_t c : work) {
        const uint32_t r = c >> 16, g = (c >> 8) & 0xFF, b = c & 0xFF;
        EXPECT_TRUE(r > dim_r && r < 0xFF) << std::hex << c;
        towards_red += g < dim_g && b < dim_b;
        towards_white += g > dim_g && g < 0xFF && b > dim_b && b < 0xFF;
    }
    EXPECT_EQ(towards_red, 1);
    EXPECT_EQ(towards_white, 1);
    EXPECT_EQ(colours(OverviewLabelColumnRest), std::set<uint32_t>{kDim});
}

TEST_F(OverviewLabelTest, SettingAgainRestartsTheFade) {
    OverviewLabel* label = make(25, 5);
    run_for(1500);
    overview_label_set_intervals(label, 50, 10);
    EXPECT_EQ(colours(OverviewLabelColumnRest), std::set<uint32_t>{kDim});
    run_for(500);
    EXPECT_EQ(colours(OverviewLabelColumnWork), (std::set<uint32_t>{kRed, kWhite}));
    EXPECT_STREQ(overview_label_get_value_text(label, OverviewLabelColumnWork), "50m");
}

TEST_F(OverviewLabelTest, Golden) {
    make(90, 15);
    run_for(500);  // WORK lit, REST dim
    expect_module_golden(display(GuiDisplayIdFront), "overview_label_front");
}

TEST_F(OverviewLabelTest, FreedWhilePlaying) {
    OverviewLabel* label = make(25, 5);
    run_for(100);
    overview_label_free(label);
    run_for(3000);  // the fade's animations went with the widget
    EXPECT_EQ(ui_anim_count_running(), 0u);
}

}  // namespace

namespace {

TEST_F(OverviewLabelTest, NullOrUnknownColumnIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    OverviewLabel* label = make(25, 5);
    EXPECT_EXIT(overview_label_set_intervals(nullptr, 25, 5), testing::ExitedWithCode(3),
                "mirt_check failed");
    EXPECT_EXIT(overview_label_alloc(nullptr), testing::ExitedWithCode(3), "mirt_check failed");
    EXPECT_EXIT(overview_label_get_value_text(label, OverviewLabelColumnMax),
                testing::ExitedWithCode(3), "mirt_check failed");
}

}  // namespace
