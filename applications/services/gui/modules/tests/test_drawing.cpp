// Canvas drawing rules, snap image capture and effects, and the front display mirror, read
// through the displays' frame buffers.
#include <cstring>

#include "gui/modules/canvas.h"
#include "gui/modules/front_display_mirror.h"
#include "gui/modules/snap_image.h"
#include "support/module_fixture.h"

namespace {

uint32_t canvas_px(const Canvas* canvas, uint32_t width, int32_t x, int32_t y) {
    const uint8_t* p = canvas_get_buffer(canvas) + (size_t(y) * width + x) * 3;
    return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

uint32_t lit(const Canvas* canvas, uint32_t width, uint32_t height) {
    uint32_t n = 0;
    for (uint32_t y = 0; y < height; y++)
        for (uint32_t x = 0; x < width; x++) n += canvas_px(canvas, width, x, y) != 0;
    return n;
}

struct CanvasTest : ModuleTest {
    static constexpr uint32_t W = 20, H = 10;
    Canvas* canvas = nullptr;
    void SetUp() override {
        ModuleTest::SetUp();
        canvas = canvas_alloc(root(GuiDisplayIdFront), W, H);
        canvas_clear(canvas);
    }
};

TEST_F(CanvasTest, RectOutsideABracketDrawsNothing) {
    canvas_draw_rect(canvas, 2, 2, 5, 5, true);
    EXPECT_EQ(lit(canvas, W, H), 0u);
    canvas_draw_begin(canvas);
    canvas_draw_end(canvas);
    canvas_draw_rect(canvas, 2, 2, 5, 5, true);  // after the bracket closed: still nothing
    EXPECT_EQ(lit(canvas, W, H), 0u);
}

TEST_F(CanvasTest, NestedBracketsDrawAtTheOutermostEnd) {
    canvas_set_fill_color(canvas, color_hex_to_rgb(0x0000FF));
    canvas_set_line_color(canvas, color_hex_to_rgb(0xFF0000));
    canvas_draw_begin(canvas);
    canvas_draw_begin(canvas);
    canvas_draw_rect(canvas, 1, 1, 4, 3, true);
    canvas_draw_end(canvas);
    EXPECT_EQ(lit(canvas, W, H), 0u) << "queued until the outermost end";
    canvas_draw_rect(canvas, 10, 1, 4, 4, false);
    canvas_draw_end(canvas);
    // Filled: border on all four sides, fill inside.
    EXPECT_EQ(canvas_px(canvas, W, 1, 1), 0xFF0000u);
    EXPECT_EQ(canvas_px(canvas, W, 4, 3), 0xFF0000u);
    EXPECT_EQ(canvas_px(canvas, W, 2, 2), 0x0000FFu);
    EXPECT_EQ(canvas_px(canvas, W, 5, 2), 0u);
    // Not filled: the inside stays as it was.
    EXPECT_EQ(canvas_px(canvas, W, 10, 1), 0xFF0000u);
    EXPECT_EQ(canvas_px(canvas, W, 11, 2), 0u);
    EXPECT_EQ(lit(canvas, W, H), 4u * 3 + 12u);
}

TEST_F(CanvasTest, PixelsAndLines) {
    canvas_draw_pixel(canvas, -1, 0, color_hex_to_rgb(0xFFFFFF));
    canvas_draw_pixel(canvas, int32_t(W), 0, color_hex_to_rgb(0xFFFFFF));
    canvas_draw_pixel(canvas, 0, int32_t(H), color_hex_to_rgb(0xFFFFFF));
    EXPECT_EQ(lit(canvas, W, H), 0u) << "points outside are ignored";
    canvas_draw_pixel(canvas, 3, 4, color_hex_to_rgb(0x123456));
    EXPECT_EQ(canvas_px(canvas, W, 3, 4), 0x123456u);
    canvas_clear(canvas);
    canvas_set_line_color(canvas, color_hex_to_rgb(0x00FF00));
    canvas_draw_line(canvas, 0, 0, 5, 0);
    EXPECT_EQ(lit(canvas, W, H), 6u) << "both end points included";
    canvas_draw_line(canvas, 0, 2, 3, 5);
    for (int32_t i = 0; i <= 3; i++) EXPECT_EQ(canvas_px(canvas, W, i, 2 + i), 0x00FF00u) << i;
}

TEST_F(CanvasTest, FillAndDefaults) {
    canvas_fill(canvas);
    EXPECT_EQ(canvas_px(canvas, W, 0, 0), 0xFFFFFFu) << "fill colour defaults to white";
    EXPECT_EQ(canvas_px(canvas, W, W - 1, H - 1), 0xFFFFFFu);
    canvas_fill(canvas_set_fill_color(canvas, color_hex_to_rgb(0x804020)));
    EXPECT_EQ(lit(canvas, W, H), W * H);
    EXPECT_EQ(canvas_px(canvas, W, 7, 7), 0x804020u);
}

TEST_F(CanvasTest, DeletingWithAnOpenBracketIsClean) {
    canvas_draw_begin(canvas);
    canvas_draw_rect(canvas, 0, 0, 3, 3, true);
    canvas_free(canvas);  // ASan checks that the queued layer is released
    SUCCEED();
}

TEST_F(CanvasTest, BadArgumentsAreFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(canvas_alloc(root(GuiDisplayIdFront), 0, 5), "");
    EXPECT_DEATH(canvas_alloc(root(GuiDisplayIdFront), 5, 0), "");
    EXPECT_DEATH(canvas_draw_end(canvas), "");
}

// The snap image copies its display's frame buffer: the same pixels the display service gets.
struct SnapTest : ModuleTest {};

TEST_F(SnapTest, CaptureCopiesTheFrameExactly) {
    SnapImage* snap = snap_image_alloc(root(GuiDisplayIdFront));
    std::vector<uint8_t>& frame = buffers[GuiDisplayIdFront];
    for (size_t i = 0; i < frame.size(); i++) frame[i] = uint8_t(i * 7);
    snap_image_capture_display(snap);
    EXPECT_EQ(memcmp(snap_image_get_buffer(snap), frame.data(), frame.size()), 0);
}

TEST_F(SnapTest, BlurPassesAndDim) {
    SnapImage* snap = snap_image_alloc(root(GuiDisplayIdFront));
    auto at = [&](int32_t x, int32_t y) { return snap_image_get_buffer(snap)[(y * 72 + x) * 3]; };
    struct Case {
        uint8_t blur;
        uint8_t corner, edge, inside;  // channel values at (0, 0), (10, 0) and (10, 8)
    };
    // A uniform frame of 90. One pass gives 90 * n / 9 with n the neighbours inside the frame
    // (4 at a corner, 6 on an edge, 9 inside). A second pass averages the first one's result:
    // corner (40 + 60 + 60 + 90) / 9 = 27, edge (3 * 60 + 3 * 90) / 9 = 50.
    const Case cases[] = {
        {126, 90, 90, 90},  // 126 / 127 = 0 passes
        {127, 40, 60, 90},  // one pass
        {255, 27, 50, 90},  // two passes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.blur);
        memset(buffers[GuiDisplayIdFront].data(), 90, buffers[GuiDisplayIdFront].size());
        snap_image_set_effect(snap, SnapImageEffectBlur, c.blur);
        snap_image_capture_display(snap);
        EXPECT_EQ(at(0, 0), c.corner);
        EXPECT_EQ(at(10, 0), c.edge);
        EXPECT_EQ(at(10, 8), c.inside);
    }
    // Dim: darkened by the strength as the toolkit darkens colours.
    memset(buffers[GuiDisplayIdFront].data(), 200, buffers[GuiDisplayIdFront].size());
    snap_image_set_effect(snap, SnapImageEffectBlur, 0);
    snap_image_set_effect(snap, SnapImageEffectDim, 128);
    snap_image_capture_display(snap);
    EXPECT_EQ(at(5, 5), ui_color_darken(ui_color{200, 200, 200}, 128).b);
    EXPECT_EQ(at(5, 5), 100);
}

TEST_F(SnapTest, EffectsNeedRgbAndKnownEffects) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    SnapImage* front = snap_image_alloc(root(GuiDisplayIdFront));
    EXPECT_DEATH(snap_image_set_effect(front, SnapImageEffect(2), 10), "");
    SnapImage* back = snap_image_alloc(root(GuiDisplayIdBack));
    snap_image_capture_display(back);  // a plain copy works on L8
    snap_image_set_effect(back, SnapImageEffectDim, 10);
    EXPECT_DEATH(snap_image_capture_display(back), "");
}

// The mirror reads the GUI's front frame buffer and re-draws after every second front refresh.
struct MirrorTest : ModuleTest {};

TEST_F(MirrorTest, RedrawsAfterEverySecondFrontRefreshWithTheFrontPixels) {
    publish_gui();
    DisplayMirror* mirror = display_mirror_alloc(root(GuiDisplayIdBack));
    ui_display* front = display(GuiDisplayIdFront);
    ui_display* back = display(GuiDisplayIdBack);
    render(GuiDisplayIdBack);
    const uint32_t before = display_mirror_get_redraw_count(mirror);
    // Paint the front's frame buffer directly: a white pixel at (5, 3).
    ui_obj* dot = ui_obj_create(ui_display_get_screen_active(front));
    ui_obj_set_pos(dot, 5, 3);
    ui_obj_set_size(dot, 1, 1);
    ui_obj_set_style_color(dot, UI_PROP_BG_COLOR, UI_COLOR_WHITE);
    ui_obj_set_style_num(dot, UI_PROP_BG_OPA, UI_OPA_COVER);
    ui_display_refresh(front);
    run_for(1);
    EXPECT_EQ(display_mirror_get_redraw_count(mirror), before) << "one refresh is not enough";
    ui_obj_invalidate(dot);
    ui_display_refresh(front);
    run_for(1);
    EXPECT_EQ(display_mirror_get_redraw_count(mirror), before + 1);
    EXPECT_TRUE(ui_display_is_dirty(back));
    ui_display_refresh(back);
    // Scaled twice, centred: front (5, 3) covers back (8 + 10 .. 11, 24 + 6 .. 7).
    for (int32_t dy = 0; dy < 2; dy++)
        for (int32_t dx = 0; dx < 2; dx++) EXPECT_EQ(pixel(back, 18 + dx, 30 + dy), 0xFFFFFFu);
    EXPECT_EQ(pixel(back, 20, 30), 0u);
    EXPECT_EQ(pixel(back, 18, 32), 0u);
    display_mirror_free(mirror);
}

}  // namespace
