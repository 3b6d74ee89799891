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

TEST_F(BlendTest, GroupOpacityMultipliesDownTheSubtree) {
    // A 4 x 1 black display; a group box (no background of its own) over x 0..2 holds white
    // children: x 0 plain, x 1 at its own opacity 128 (a nested group), x 2 drawn additively.
    // x 3 is outside the group.
    const struct {
        const char* name;
        int32_t group_opa;
        uint32_t plain, nested, additive;
    } cases[] = {
        {"opaque", UI_OPA_COVER, 0xFFFFFF, 0x808080, 0xFFFFFF},
        {"half", 128, 0x808080, 0x404040, 0x808080},
        {"transparent", UI_OPA_TRANSP, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ui_display* d = make_display(4, 1, ui_cf::RGB888);
        ui_obj* group = ui_obj_create(ui_display_get_screen_active(d));
        ui_obj_set_size(group, 3, 1);
        ui_obj_set_style_num(group, UI_PROP_OPA, c.group_opa);
        for (int32_t x = 0; x < 3; x++) {
            ui_obj* o = ui_obj_create(group);
            ui_obj_set_pos(o, x, 0);
            ui_obj_set_size(o, 1, 1);
            ui_obj_set_style_color(o, UI_PROP_BG_COLOR, UI_COLOR_WHITE);
            ui_obj_set_style_num(o, UI_PROP_BG_OPA, UI_OPA_COVER);
            if (x == 1) ui_obj_set_style_num(o, UI_PROP_OPA, 128);
            if (x == 2) ui_obj_set_style_num(o, UI_PROP_BLEND_MODE, int32_t(ui_blend::Additive));
        }
        ui_display_refresh(d);
        EXPECT_EQ(px(d, 0, 0), c.plain);
        EXPECT_EQ(px(d, 1, 0), c.nested);
        EXPECT_EQ(px(d, 2, 0), c.additive);
        EXPECT_EQ(px(d, 3, 0), 0u);
        // Changing the opacity redraws the group.
        ui_obj_set_style_num(group, UI_PROP_OPA, UI_OPA_COVER);
        ui_display_refresh(d);
        EXPECT_EQ(px(d, 0, 0), 0xFFFFFFu);
    }
}

TEST_F(BlendTest, GroupOpacityReachesTextAndImages) {
    // A label's glyphs and an image's pixels inside a group at opacity 128 come out at half.
    ui_display* d = make_display(16, 8, ui_cf::RGB888);
    ui_obj* group = ui_obj_create(ui_display_get_screen_active(d));
    ui_obj_set_size(group, 16, 8);
    ui_obj_set_style_num(group, UI_PROP_OPA, 128);
    ui_obj* label = ui_label_create(group);
    ui_obj_set_style_color(label, UI_PROP_TEXT_COLOR, UI_COLOR_WHITE);
    ui_label_set_text(label, "#");
    static const uint8_t pixels[3] = {0xFF, 0xFF, 0xFF};  // one white RGB888 pixel
    static const ui_image_dsc white = {ui_cf::RGB888, 1, 1, 3, pixels, 3};
    ui_obj* image = ui_image_create(group);
    ui_image_set_src_dsc(image, &white);
    ui_obj_set_pos(image, 15, 7);
    ui_display_refresh(d);
    EXPECT_EQ(px(d, 15, 7), 0x808080u);
    uint32_t text_px = 0;
    for (int32_t y = 0; y < 8; y++) {
        for (int32_t x = 0; x < 8; x++) {
            const uint32_t v = px(d, x, y);
            EXPECT_TRUE(v == 0 || v == 0x808080u) << x << "," << y << " " << std::hex << v;
            text_px += v == 0x808080u;
        }
    }
    EXPECT_GT(text_px, 0u);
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
