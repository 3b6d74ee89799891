// Bar, canvas (pixels, Bresenham lines, layered rectangles), QR code and scaled images.
#include <qrcodegen/qrcodegen.h>

#include <cstring>

#include "test_util.h"

namespace {

// Each test gets a 60x40 RGB888 display and draws on its active screen.
class WidgetTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        d = make_display(60, 40, ui_cf::RGB888);
        scr = ui_display_get_screen_active(d);
    }
    ui_display* d;
    ui_obj* scr;
};

TEST_F(WidgetTest, BarIndicatorCoversTheValueShare) {
    ui_obj* bar = ui_bar_create(scr);
    ui_obj_set_size(bar, 40, 4);
    ui_obj_set_style_num(bar, UI_PROP_BG_OPA, 255, UI_PART_INDICATOR);
    ui_obj_set_style_color(bar, UI_PROP_BG_COLOR, UI_COLOR_WHITE, UI_PART_INDICATOR);
    ui_bar_set_range(bar, 0, 200);
    struct {
        int32_t value, last_lit;
    } cases[] = {{0, -1}, {50, 9}, {200, 39}, {500, 39}, {-5, -1}};
    for (auto c : cases) {
        ui_bar_set_value(bar, c.value);
        ui_display_invalidate_all(d);
        ui_display_refresh(d);
        int32_t last = -1;
        for (int x = 0; x < 60; x++)
            if (px(d, x, 1)) last = x;
        EXPECT_EQ(last, c.last_lit) << c.value;
    }
    // The last case, -5, was clamped to the minimum 0.
    EXPECT_EQ(ui_bar_get_value(bar), 0);
}

TEST_F(WidgetTest, CanvasLinesArePixelExact) {
    static uint8_t buf[10 * 10];
    memset(buf, 0, sizeof buf);
    ui_obj* c = ui_canvas_create(scr);
    ui_canvas_set_buffer(c, buf, 10, 10, ui_cf::L8);
    ui_canvas_draw_line(c, 0, 0, 6, 3, UI_COLOR_WHITE, 255, 1);
    // Bresenham from (0,0) to (6,3) with dx=6, dy=3 steps y every second x, giving 7 pixels with
    // both ends included.
    const int expect[][2] = {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}, {5, 3}, {6, 3}};
    int lit = 0;
    for (int i = 0; i < 100; i++) lit += buf[i] != 0;
    EXPECT_EQ(lit, 7);
    for (auto& p : expect) EXPECT_EQ(buf[p[1] * 10 + p[0]], 255) << p[0] << "," << p[1];
    // Pixels outside the 10x10 buffer are ignored, so the lit count stays 7.
    ui_canvas_set_px(c, 20, 20, UI_COLOR_WHITE, 255);  // outside: ignored
    ui_canvas_set_px(c, -1, 0, UI_COLOR_WHITE, 255);
    lit = 0;
    for (int i = 0; i < 100; i++) lit += buf[i] != 0;
    EXPECT_EQ(lit, 7);
    EXPECT_EQ(ui_obj_get_width(c), 10);
}

TEST_F(WidgetTest, CanvasLayerDrawsQueuedRectanglesOnFinish) {
    static uint8_t buf[8 * 8 * 3];
    memset(buf, 0, sizeof buf);
    ui_obj* c = ui_canvas_create(scr);
    ui_canvas_set_buffer(c, buf, 8, 8, ui_cf::RGB888);
    ui_canvas_layer* layer = ui_canvas_init_layer(c);
    ui_rect_dsc r;
    r.bg_color = ui_color_hex(0x0000FF);
    r.border_color = ui_color_hex(0xFF0000);
    r.border_width = 1;
    ui_canvas_layer_rect(layer, ui_area{1, 1, 6, 5}, r);
    // Byte 2 of pixel (1,1); the queued rectangle has not been drawn yet.
    EXPECT_EQ(buf[(1 * 8 + 1) * 3 + 2], 0);  // nothing before finish
    EXPECT_EQ(ui_canvas_finish_layer(layer), 1u);
    ui_color col;
    ui_opa a;
    struct {
        int x, y;
        uint32_t rgb;
    } cases[] = {{1, 1, 0xFF0000}, {6, 5, 0xFF0000}, {3, 3, 0x0000FF}, {0, 0, 0}, {7, 6, 0}};
    for (auto k : cases) {
        ASSERT_TRUE(ui_canvas_get_px(c, k.x, k.y, &col, &a));
        EXPECT_EQ(uint32_t(col.r) << 16 | col.g << 8 | col.b, k.rgb) << k.x << "," << k.y;
    }
}

TEST_F(WidgetTest, PremultipliedCanvasKeepsAlpha) {
    static uint8_t buf[2 * 2 * 4];
    ui_obj* c = ui_canvas_create(scr);
    ui_canvas_set_buffer(c, buf, 2, 2, ui_cf::ARGB8888_PREMULTIPLIED);
    ui_canvas_fill_bg(c, ui_color_hex(0xFF0000), 128);
    // Premultiplied storage keeps red 255 at alpha 128 as 128, with alpha in byte 3; get_px then
    // returns the full 255.
    EXPECT_EQ(buf[2], 128);
    EXPECT_EQ(buf[3], 128);
    ui_color col;
    ui_opa a;
    ASSERT_TRUE(ui_canvas_get_px(c, 1, 1, &col, &a));
    EXPECT_EQ(col.r, 255);
    EXPECT_EQ(a, 128);
}

TEST_F(WidgetTest, QrCodeMatchesTheEncoderAndFitsItsSize) {
    ui_obj* qr = ui_qrcode_create(scr);
    ui_qrcode_set_size(qr, 33);
    const char* text = "hello dravik";
    ASSERT_TRUE(ui_qrcode_update(qr, text, uint32_t(strlen(text))));
    uint8_t ref[qrcodegen_BUFFER_LEN_MAX], tmp[qrcodegen_BUFFER_LEN_MAX];
    ASSERT_TRUE(
        qrcodegen_encodeText(text, tmp, ref, qrcodegen_Ecc_LOW, 1, 40, qrcodegen_Mask_AUTO, true));
    int n = qrcodegen_getSize(ref);
    ASSERT_EQ(ui_qrcode_get_modules(qr), n);
    for (int y = 0; y < n; y++)
        for (int x = 0; x < n; x++)
            ASSERT_EQ(ui_qrcode_get_module(qr, x, y), qrcodegen_getModule(ref, x, y));
    EXPECT_EQ(ui_obj_get_width(qr), 33);
    ui_display_refresh(d);
    // The modules are scaled by an integer and centred; for example, 21 modules would give scale 1
    // and an offset of (33 - 21) / 2 = 6.
    int scale = 33 / n, off = (33 - n * scale) / 2;
    EXPECT_EQ(px(d, 0, 0), 0xFFFFFFu);  // light margin
    EXPECT_EQ(px(d, off, off), 0u);     // finder pattern corner
    // One module in from the finder corner falls on the finder's light ring.
    EXPECT_EQ(px(d, off + scale, off + scale), 0xFFFFFFu);
    std::string too_long(4000, 'x');
    // 4000 bytes exceeds what the encoder accepts, so the update must fail.
    EXPECT_FALSE(ui_qrcode_update(qr, too_long.c_str(), uint32_t(too_long.size())));
}

TEST_F(WidgetTest, ScaledImageRepeatsPixelsWithoutSmoothing) {
    // Bytes are b, g, r, so {0,0,255} is red and {255,0,0} is blue.
    static const uint8_t src[2 * 1 * 3] = {0, 0, 255, 255, 0, 0};  // red, blue
    static const ui_image_dsc dsc{ui_cf::RGB888, 2, 1, 6, src, sizeof src};
    ui_obj* img = ui_image_create(scr);
    ui_image_set_src_dsc(img, &dsc);
    ui_image_set_scale(img, 3);
    EXPECT_EQ(ui_obj_get_width(img), 6);
    EXPECT_EQ(ui_obj_get_height(img), 3);
    ui_display_refresh(d);
    for (int x = 0; x < 6; x++)
        for (int y = 0; y < 3; y++)
            EXPECT_EQ(px(d, x, y), x < 3 ? 0xFF0000u : 0x0000FFu) << x << "," << y;
    // The 6-pixel-wide image leaves x=6 unpainted.
    EXPECT_EQ(px(d, 6, 0), 0u);
}

}  // namespace
