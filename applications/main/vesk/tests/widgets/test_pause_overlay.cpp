// Pause overlay: a blurred and dimmed still of the display behind the sliding "PAUSED" row, the
// endless icon blink, and the 200 ms fade on resume.
#include <gtest/gtest.h>

#include "applications/services/gui/modules/image.h"
#include "applications/services/gui/modules/label.h"
#include "applications/services/gui/modules/snap_image.h"
#include "main/vesk/widgets/pause_overlay.h"
#include "widget_fixture.h"

namespace {

// Flash over, row in place, the icon fully shown between its first and second blink.
constexpr uint32_t kSettledMs = 1500;

class PauseOverlayTest : public VeskWidgetTest {
protected:
    void SetUp() override {
        VeskWidgetTest::SetUp();
        // The running timer's stand-in: a bright label on the left, a green block on the right.
        Label* text = label_alloc(root(GuiDisplayIdFront));
        label_set_text(text, "12:34");
        label_set_text_color(text, color_hex_to_rgb(0xFFFFFF));
        block = widget_alloc(root(GuiDisplayIdFront));
        widget_set_size(block, 12, 16);
        widget_set_pos(block, 60, 0);
        widget_set_background_color(block, color_hex_to_rgb(0x00FF00));
        overlay = pause_overlay_alloc(root(GuiDisplayIdFront));
        render(GuiDisplayIdFront);
        running = buffers[GuiDisplayIdFront];
    }
    uint32_t running_pixel(int32_t x, int32_t y) const {
        const uint8_t* p = &running[size_t(y * 72 + x) * 3];
        return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    }
    // The top row holding a pure white pixel (the icon and "PAUSED"; the dimmed backdrop and the
    // flash never reach white), or -1.
    int32_t top_white_row() {
        render(GuiDisplayIdFront);
        for (int32_t y = 0; y < 16; y++)
            for (int32_t x = 0; x < 72; x++)
                if (pixel(display(GuiDisplayIdFront), x, y) == 0xFFFFFF) return y;
        return -1;
    }
    int32_t icon_opa() {
        ui_obj* icon = find_descendant(pause_overlay_get_base(overlay), &image_lvgl_class);
        return ui_obj_get_style_num(icon, UI_PROP_OPA);
    }

    Widget* block = nullptr;
    PauseOverlay* overlay = nullptr;
    std::vector<uint8_t> running;
};

TEST_F(PauseOverlayTest, StartsHiddenAndCoversNothing) {
    EXPECT_FALSE(pause_overlay_is_visible(overlay));
    render(GuiDisplayIdFront);
    EXPECT_EQ(buffers[GuiDisplayIdFront], running);
}

TEST_F(PauseOverlayTest, BackdropIsTheDisplayBlurredAndDimmed) {
    pause_overlay_show(overlay, true);
    EXPECT_TRUE(pause_overlay_is_visible(overlay));
    auto* snap = reinterpret_cast<SnapImage*>(
        find_descendant(pause_overlay_get_base(overlay), &snap_image_lvgl_class));
    ASSERT_NE(snap, nullptr);
    const uint8_t* backdrop = snap_image_get_buffer(snap);
    auto at = [&](int32_t x, int32_t y) {
        const uint8_t* p = backdrop + size_t(y * 72 + x) * 3;
        return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    };
    // Dimmed: nothing brighter than (255 - 160) / 255 of full.
    uint32_t brightest = 0;
    for (size_t i = 0; i < running.size(); i++)
        brightest = std::max<uint32_t>(brightest, backdrop[i]);
    EXPECT_LE(brightest, 96u);
    EXPECT_GT(brightest, 0u);
    // Blurred: the green block spreads left into the black gap at x 59 and fades at its edge.
    EXPECT_EQ(running_pixel(58, 8), 0u);
    EXPECT_GT(at(58, 8) >> 8 & 0xFF, 0u);
    EXPECT_LT(at(60, 8) >> 8 & 0xFF, at(66, 8) >> 8 & 0xFF);
    EXPECT_EQ(at(66, 8) & 0xFF00FF, 0u);  // still only green
}

TEST_F(PauseOverlayTest, RowSlidesDownAfterItsDelay) {
    pause_overlay_show(overlay, true);
    std::vector<int32_t> rows;
    for (int t = 0; t < 30; t++) {
        rows.push_back(top_white_row());
        run_for(20);
    }
    // 0..80 ms: at the start; by 83 + 333 ms (sample 21) three rows lower, never rising.
    ASSERT_GE(rows[0], 0);
    for (int i = 0; i <= 4; i++) EXPECT_EQ(rows[i], rows[0]) << i;
    EXPECT_EQ(rows[22], rows[0] + 3);
    EXPECT_EQ(rows.back(), rows[0] + 3);
    for (size_t i = 1; i < rows.size(); i++) EXPECT_GE(rows[i], rows[i - 1]) << i;
    EXPECT_GT(rows[12], rows[0]);  // moving half way through
}

TEST_F(PauseOverlayTest, IconBlinksWithoutEnd) {
    pause_overlay_show(overlay, true);
    const std::vector<int32_t> values = trace(6000, [&] { return icon_opa(); });
    // Down 666 ms, up 666 ms, 416 ms held: a dip every 1748 ms.
    const std::vector<size_t> at = dips(values, 0, 255);
    ASSERT_GE(at.size(), 3u);
    for (size_t i = 0; i < 3; i++) {
        EXPECT_NEAR(double(at[i]), double(666 + 1748 * i), 16.0 * (1 + 3 * i)) << i;
    }
    EXPECT_NEAR(values[333], 128, 40);
    run_for(60000, 8);
    const std::vector<int32_t> later = trace(1800, [&] { return icon_opa(); });
    EXPECT_EQ(dips(later, 0, 255).size(), 1u);  // still blinking a minute later
}

TEST_F(PauseOverlayTest, ResumeFadesOutWithin200Ms) {
    pause_overlay_show(overlay, true);
    run_for(kSettledMs);
    render(GuiDisplayIdFront);
    const std::vector<uint8_t> paused = buffers[GuiDisplayIdFront];
    EXPECT_NE(paused, running);
    pause_overlay_show(overlay, false);
    run_for(100);
    EXPECT_TRUE(pause_overlay_is_visible(overlay));
    render(GuiDisplayIdFront);
    EXPECT_NE(buffers[GuiDisplayIdFront], running);  // half way
    EXPECT_NE(buffers[GuiDisplayIdFront], paused);
    run_for(100 + 16);
    EXPECT_FALSE(pause_overlay_is_visible(overlay));
    render(GuiDisplayIdFront);
    EXPECT_EQ(buffers[GuiDisplayIdFront], running);
    EXPECT_EQ(ui_anim_count_running(), 0u);  // the blink and slide stopped too

    // Pausing again shows the same picture as the first time once it has settled.
    pause_overlay_show(overlay, true);
    run_for(kSettledMs);
    render(GuiDisplayIdFront);
    EXPECT_EQ(buffers[GuiDisplayIdFront], paused);
}

TEST_F(PauseOverlayTest, PausingDuringTheFadeKeepsTheBackdrop) {
    pause_overlay_show(overlay, true);
    run_for(kSettledMs);
    render(GuiDisplayIdFront);
    const std::vector<uint8_t> paused = buffers[GuiDisplayIdFront];
    pause_overlay_show(overlay, false);
    run_for(100);
    pause_overlay_show(overlay, true);
    run_for(kSettledMs);
    EXPECT_TRUE(pause_overlay_is_visible(overlay));
    render(GuiDisplayIdFront);
    EXPECT_EQ(buffers[GuiDisplayIdFront], paused);
    const int32_t settled = top_white_row();
    pause_overlay_show(overlay, true);  // again: nothing starts over (the row would jump up)
    run_for(50);
    EXPECT_EQ(top_white_row(), settled);
}

TEST_F(PauseOverlayTest, GoldenPausedPicture) {
    pause_overlay_show(overlay, true);
    run_for(kSettledMs);
    render(GuiDisplayIdFront);
    expect_module_golden(display(GuiDisplayIdFront), "pause_overlay_front");
}

TEST_F(PauseOverlayTest, NullArgumentsAreFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a storage thread runs
    EXPECT_DEATH(pause_overlay_alloc(nullptr), "");
    EXPECT_DEATH(pause_overlay_show(nullptr, true), "");
}

}  // namespace
