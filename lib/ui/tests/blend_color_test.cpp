// The difference blend mode (with every other mode beside it) and colour darkening.
#include "test_util.h"

namespace {

class BlendTest : public UiTest {
protected:
    // A `w` x 1 display filled with `bg`, its first `fg_w` pixels covered by `fg` drawn in
    // `mode` at `opa`; refreshed.
    ui_display* blend_over(ui_cf cf, int32_t w, uint32_t bg, int32_t fg_w, uint32_t fg, ui_opa opa,
                           ui_blend mode) {
        ui_display* d = make_display(w, 1, cf);
        ui_obj* screen = ui_display_get_screen_active(d);
        const struct {
            int32_t w;
            uint32_t colour;
            ui_opa opa;
        } boxes[] = {{w, bg, UI_OPA_COVER}, {fg_w, fg, opa}};
        for (const auto& b : boxes) {
            const bool top = &b == &boxes[1];
            ui_obj* o = ui_obj_create(screen);
            ui_obj_set_size(o, b.w, 1);
            ui_obj_set_style_color(o, UI_PROP_BG_COLOR, ui_color_hex(b.colour));
            ui_obj_set_style_num(o, UI_PROP_BG_OPA, b.opa);
            if (top) ui_obj_set_style_num(o, UI_PROP_BLEND_MODE, int32_t(mode));
        }
        ui_display_refresh(d);
        return d;
    }
};

TEST_F(BlendTest, EveryModeOverGreyPerChannel) {
    // Source 0x40A0FF over grey 0x606060 at full and at half opacity, each channel alone.
    const struct {
        ui_blend mode;
        uint32_t full, half;
    } cases[] = {
        {ui_blend::Normal, 0x40A0FF, 0x5080AF},      {ui_blend::Additive, 0xA0FFFF, 0x80B0DF},
        {ui_blend::Subtractive, 0x200000, 0x401000}, {ui_blend::Multiply, 0x183C60, 0x3C4E60},
        {ui_blend::Difference, 0x20409F, 0x40507F},
    };
    for (const auto& c : cases) {
        for (ui_opa opa : {UI_OPA_COVER, UI_OPA_50}) {
            ui_display* d = blend_over(ui_cf::RGB888, 4, 0x606060, 2, 0x40A0FF, opa, c.mode);
            const uint32_t want = opa == UI_OPA_COVER ? c.full : c.half;
            EXPECT_EQ(px(d, 0, 0), want) << int(c.mode) << " opa " << int(opa);
            EXPECT_EQ(px(d, 3, 0), 0x606060u) << int(c.mode);  // outside the object
        }
    }
}

TEST_F(BlendTest, DifferenceOnGreyDisplaysIsTheLumaDistance) {
    ui_display* d =
        blend_over(ui_cf::L8, 2, 0xC8C8C8, 1, 0x323232, UI_OPA_COVER, ui_blend::Difference);
    EXPECT_EQ(px(d, 0, 0), 0x969696u);  // 200 - 50
    EXPECT_EQ(px(d, 1, 0), 0xC8C8C8u);
}

TEST(ColorDarken, TowardsBlackByLevel) {
    const ui_color c = ui_color_hex(0x80FF10);
    const struct {
        ui_opa level;
        uint32_t want;
    } cases[] = {{0, 0x80FF10}, {UI_OPA_50, 0x408008}, {191, 0x204004}, {255, 0x000000}};
    for (const auto& k : cases) {
        const ui_color got = ui_color_darken(c, k.level);
        EXPECT_EQ(uint32_t(got.r << 16 | got.g << 8 | got.b), k.want) << int(k.level);
    }
}

}  // namespace
