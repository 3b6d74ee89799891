// Golden images: every widget and style feature rendered on both colour formats and compared
// exactly with committed PNGs.
#include <cstring>

#include "screens.h"
#include "test_util.h"
#include "ui/tests/support/png_frames.h"

namespace {

using Scene = void (*)(ui_obj* scr);

// Creates a fully opaque w x h rectangle of colour 0xRRGGBB at (x, y) under parent.
ui_obj* box(ui_obj* parent, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t color) {
    ui_obj* o = ui_obj_create(parent);
    ui_obj_set_pos(o, x, y);
    ui_obj_set_size(o, w, h);
    ui_obj_set_style_color(o, UI_PROP_BG_COLOR, ui_color_hex(color));
    ui_obj_set_style_num(o, UI_PROP_BG_OPA, UI_OPA_COVER);
    return o;
}

// Shows, in order, a rounded fill, a rounded fill with a white border, a half-opaque fill and a
// horizontal gradient from the first colour to the grad colour. The last box is set at (2,30) and
// should be drawn shifted by (3,2) through its translate style.
void scene_rects(ui_obj* scr) {
    ui_obj* a = box(scr, 2, 2, 20, 14, 0xFF0000);
    ui_obj_set_style_num(a, UI_PROP_RADIUS, 4);
    ui_obj* b = box(scr, 26, 2, 20, 14, 0x00FF00);
    ui_obj_set_style_num(b, UI_PROP_BORDER_WIDTH, 2);
    ui_obj_set_style_color(b, UI_PROP_BORDER_COLOR, ui_color_hex(0xFFFFFF));
    ui_obj_set_style_num(b, UI_PROP_RADIUS, 3);
    ui_obj* c = box(scr, 50, 2, 20, 14, 0x0000FF);
    ui_obj_set_style_num(c, UI_PROP_BG_OPA, UI_OPA_50);
    ui_obj* g = box(scr, 2, 20, 68, 8, 0x104224);
    ui_obj_set_style_color(g, UI_PROP_BG_GRAD_COLOR, ui_color_hex(0x16A34A));
    ui_obj_set_style_num(g, UI_PROP_BG_GRAD_DIR, int32_t(ui_grad_dir::Hor));
    ui_obj* t = box(scr, 2, 30, 10, 6, 0xFFFF00);
    ui_obj_set_style_num(t, UI_PROP_TRANSLATE_X, 3);
    ui_obj_set_style_num(t, UI_PROP_TRANSLATE_Y, 2);
}

// Four grey columns 15 px wide and 17 px apart. Each holds a blue box inset 4 px in x (6 + i * 17)
// and 6 px in y. Box i takes the integer i as its blend mode, so the columns cover the first four
// mode values.
void scene_blend(ui_obj* scr) {
    for (int i = 0; i < 4; i++) box(scr, 2 + i * 17, 2, 15, 34, 0x606060);
    for (int i = 0; i < 4; i++) {
        ui_obj* o = box(scr, 6 + i * 17, 8, 7, 22, 0x40A0FF);
        ui_obj_set_style_num(o, UI_PROP_BLEND_MODE, i);
    }
}

// Label cases: wrapping at a fixed width, dots and clip long modes, recolouring enabled before
// text that uses # markup, right alignment with 1 px letter spacing, and a different font at text
// opacity 160 of 255.
void scene_labels(ui_obj* scr) {
    ui_obj* wrap = ui_label_create(scr);
    ui_obj_set_width(wrap, 34);
    ui_label_set_text(wrap, "Wrap these words");
    ui_obj* dots = ui_label_create(scr);
    ui_obj_set_pos(dots, 36, 0);
    ui_obj_set_size(dots, 36, 8);
    ui_label_set_long_mode(dots, ui_label_long::Dots);
    ui_label_set_text(dots, "Dots are long");
    ui_obj* clip = ui_label_create(scr);
    ui_obj_set_pos(clip, 36, 10);
    ui_obj_set_width(clip, 30);
    ui_label_set_long_mode(clip, ui_label_long::Clip);
    ui_label_set_text(clip, "Clipped text");
    ui_obj* rc = ui_label_create(scr);
    ui_obj_set_pos(rc, 0, 26);
    ui_label_set_recolor(rc, true);
    ui_label_set_text(rc, "A #FF0000 red# B");
    ui_obj* ctr = ui_label_create(scr);
    ui_obj_set_pos(ctr, 36, 18);
    ui_obj_set_width(ctr, 36);
    ui_obj_set_style_num(ctr, UI_PROP_TEXT_ALIGN, int32_t(ui_text_align::Right));
    ui_obj_set_style_num(ctr, UI_PROP_TEXT_LETTER_SPACE, 1);
    ui_label_set_text(ctr, "\xE2\x96\xB9 \xE2\x88\x9E \xE2\x97\x83");
    ui_obj* big = ui_label_create(scr);
    ui_obj_set_pos(big, 40, 26);
    ui_obj_set_style_font(big, &ui_font_ark_numerals_regular_10);
    ui_obj_set_style_num(big, UI_PROP_TEXT_OPA, 160);
    ui_label_set_text(big, "12:45");
}

// One label per font, stacked by the column flex flow. All share the same sample text, so their
// glyphs can be compared directly.
void scene_fonts(ui_obj* scr) {
    static const ui_font* kFonts[] = {&ui_font_bf_4x5, &ui_font_tiny_6, &ui_font_bf_5x7,
                                      &ui_font_somybmp_7, &ui_font_bf_7x10};
    ui_obj_set_flex_flow(scr, ui_flex_flow::Column);
    for (const ui_font* f : kFonts) {
        ui_obj* l = ui_label_create(scr);
        ui_obj_set_style_font(l, f);
        ui_label_set_text(l, "Ag0:9\xE2\x96\xB9");
    }
}

void scene_images(ui_obj* scr) {
    // The pixel arrays and descriptors are static, so the data pointers stay valid after the scene
    // returns and until the display is rendered and compared.
    static uint8_t argb[6 * 6 * 4];
    static uint8_t a8[6 * 6];
    static uint16_t rgb565[6 * 6];
    // The fourth descriptor value matches the bytes per row: 6 px x 4 bytes = 24 here, 6 for A8
    // and 12 for RGB565.
    static ui_image_dsc d_argb{ui_cf::ARGB8888, 6, 6, 24, argb, sizeof argb};
    static ui_image_dsc d_a8{ui_cf::A8, 6, 6, 6, a8, sizeof a8};
    static ui_image_dsc d_565{ui_cf::RGB565, 6, 6, 12, reinterpret_cast<uint8_t*>(rgb565),
                              sizeof rgb565};
    // For i in 0..35, the ARGB first and last bytes and the A8 value ramp by 7, up to 245, which
    // still fits a byte. The RGB565 word puts the column (i % 6) in the top field, the row (i / 6)
    // in the middle field and all ones in the low field. For i = 13: 1 << 11 | 2 << 5 | 31 = 2143.
    for (int i = 0; i < 36; i++) {
        argb[i * 4] = uint8_t(i * 7);
        argb[i * 4 + 1] = 0x80;
        argb[i * 4 + 2] = 0xFF;
        argb[i * 4 + 3] = uint8_t(i * 7);
        a8[i] = uint8_t(i * 7);
        rgb565[i] = uint16_t((i % 6) << 11 | (i / 6) << 5 | 0x1F);
    }
    box(scr, 0, 0, 72, 40, 0x202020);
    ui_obj* icon = ui_image_create(scr);
    ui_image_set_src_dsc(icon, test_icon(0));
    ui_obj* rec = ui_image_create(scr);
    ui_obj_set_pos(rec, 14, 0);
    ui_image_set_src_dsc(rec, test_icon(1));
    ui_obj_set_style_color(rec, UI_PROP_IMAGE_RECOLOR, ui_color_hex(0xFF8000));
    ui_obj_set_style_num(rec, UI_PROP_IMAGE_RECOLOR_OPA, UI_OPA_COVER);
    ui_obj* op = ui_image_create(scr);
    ui_obj_set_pos(op, 28, 0);
    ui_image_set_src_dsc(op, test_icon(2));
    ui_obj_set_style_num(op, UI_PROP_IMAGE_OPA, 100);
    ui_obj* i1 = ui_image_create(scr);
    ui_obj_set_pos(i1, 0, 14);
    ui_image_set_src_dsc(i1, &d_argb);
    ui_obj* i2 = ui_image_create(scr);
    ui_obj_set_pos(i2, 8, 14);
    ui_image_set_src_dsc(i2, &d_a8);
    ui_obj_set_style_color(i2, UI_PROP_IMAGE_RECOLOR, ui_color_hex(0x00FFFF));
    ui_obj* i3 = ui_image_create(scr);
    ui_obj_set_pos(i3, 16, 14);
    ui_image_set_src_dsc(i3, &d_565);
    ui_obj* scaled = ui_image_create(scr);
    ui_obj_set_pos(scaled, 44, 0);
    ui_image_set_src_dsc(scaled, &d_565);
    ui_image_set_scale(scaled, 4);
    ui_obj* err = ui_image_create(scr);
    ui_obj_set_pos(err, 28, 24);
    // The path does not exist, so the golden captures whatever the image draws when its source
    // cannot be loaded.
    ui_image_set_src(err, "/nonexistent/image.bin");
}

// A bar at value 60 with a dark rounded main part and a horizontal gradient indicator. Style calls
// that pass UI_PART_INDICATOR affect only the indicator, and the others affect the main part.
void scene_bar_qr(ui_obj* scr) {
    ui_obj* bar = ui_bar_create(scr);
    ui_obj_set_pos(bar, 2, 2);
    ui_obj_set_size(bar, 30, 6);
    ui_obj_set_style_color(bar, UI_PROP_BG_COLOR, ui_color_hex(0x333333));
    ui_obj_set_style_num(bar, UI_PROP_BG_OPA, UI_OPA_COVER);
    ui_obj_set_style_num(bar, UI_PROP_RADIUS, 3);
    ui_obj_set_style_color(bar, UI_PROP_BG_COLOR, ui_color_hex(0x104224), UI_PART_INDICATOR);
    ui_obj_set_style_color(bar, UI_PROP_BG_GRAD_COLOR, ui_color_hex(0x16A34A), UI_PART_INDICATOR);
    ui_obj_set_style_num(bar, UI_PROP_BG_GRAD_DIR, int32_t(ui_grad_dir::Hor), UI_PART_INDICATOR);
    ui_obj_set_style_num(bar, UI_PROP_BG_OPA, UI_OPA_COVER, UI_PART_INDICATOR);
    ui_obj_set_style_num(bar, UI_PROP_RADIUS, 3, UI_PART_INDICATOR);
    ui_bar_set_value(bar, 60);
    ui_obj* qr = ui_qrcode_create(scr);
    ui_obj_set_pos(qr, 38, 2);
    ui_qrcode_set_size(qr, 33);
    // The last argument equals the byte length of the text passed before it.
    ui_qrcode_update(qr, "https://example.com/wifi", 24);
}

// The buffers are static and outlive the call. They are cleared with memset on every run because
// this scene runs once per colour format and the statics would otherwise keep the previous run's
// drawing.
void scene_canvas(ui_obj* scr) {
    static uint8_t rgb[30 * 20 * 3], argb[30 * 20 * 4];
    memset(rgb, 0, sizeof rgb);
    memset(argb, 0, sizeof argb);
    ui_obj* c = ui_canvas_create(scr);
    ui_canvas_set_buffer(c, rgb, 30, 20, ui_cf::RGB888);
    ui_canvas_fill_bg(c, ui_color_hex(0x000040), UI_OPA_COVER);
    ui_canvas_draw_line(c, 0, 0, 29, 19, UI_COLOR_WHITE, UI_OPA_COVER, 1);
    ui_canvas_draw_line(c, 0, 19, 29, 10, ui_color_hex(0xFF0000), UI_OPA_COVER, 1);
    ui_canvas_set_px(c, 15, 2, ui_color_hex(0x00FF00), UI_OPA_COVER);
    // The rectangle is drawn through a layer that is opened before ui_canvas_layer_rect and
    // finished after it. r is then reused for the second canvas with bg_opa 200 and no border.
    ui_canvas_layer* layer = ui_canvas_init_layer(c);
    ui_rect_dsc r;
    r.bg_color = ui_color_hex(0xFFFF00);
    r.border_color = ui_color_hex(0xFF00FF);
    r.border_width = 1;
    ui_canvas_layer_rect(layer, ui_area{3, 3, 12, 9}, r);
    ui_canvas_finish_layer(layer);
    ui_obj* p = ui_canvas_create(scr);
    ui_obj_set_pos(p, 34, 0);
    // The second canvas uses a premultiplied ARGB buffer and is filled with red at opacity 128
    // before its rectangle is drawn.
    ui_canvas_set_buffer(p, argb, 30, 20, ui_cf::ARGB8888_PREMULTIPLIED);
    ui_canvas_fill_bg(p, ui_color_hex(0xFF0000), 128);
    ui_canvas_layer* l2 = ui_canvas_init_layer(p);
    r.bg_opa = 200;
    r.border_width = 0;
    ui_canvas_layer_rect(l2, ui_area{5, 5, 20, 15}, r);
    ui_canvas_finish_layer(l2);
}

// Six 10 px boxes with 2 px row gaps take 70 px, more than the list's 40 px height, so the bounded
// scroll by 15 has room to move. The scrollbar part is styled white and 3 px wide.
void scene_flex_scroll(ui_obj* scr) {
    ui_obj* list = ui_obj_create(scr);
    ui_obj_set_size(list, 40, 40);
    ui_obj_set_flex_flow(list, ui_flex_flow::Column);
    ui_obj_set_style_num(list, UI_PROP_PAD_ROW, 2);
    ui_obj_set_style_color(list, UI_PROP_BG_COLOR, UI_COLOR_WHITE, UI_PART_SCROLLBAR);
    ui_obj_set_style_num(list, UI_PROP_BG_OPA, UI_OPA_COVER, UI_PART_SCROLLBAR);
    ui_obj_set_style_num(list, UI_PROP_WIDTH, 3, UI_PART_SCROLLBAR);
    // Each box's colour is 0x201000 higher than the box before it.
    for (int i = 0; i < 6; i++) box(list, 0, 0, 30, 10, 0x205080 + i * 0x201000);
    ui_obj_scroll_by_bounded(list, 0, 15, false);
    ui_obj* row = ui_obj_create(scr);
    ui_obj_set_pos(row, 42, 0);
    ui_obj_set_size(row, 30, 12);
    // RowReverse lays the children out in reverse order. The middle box has flex grow 1, so it
    // takes the row's spare width, and its three heights (4, 8 and 12) show the cross alignment.
    ui_obj_set_flex_flow(row, ui_flex_flow::RowReverse);
    ui_obj_set_flex_align(row, ui_flex_place::Start, ui_flex_place::Center);
    ui_obj_set_style_num(row, UI_PROP_PAD_COLUMN, 1);
    box(row, 0, 0, 5, 4, 0xFF0000);
    ui_obj_set_flex_grow(box(row, 0, 0, 5, 8, 0x00FF00), 1);
    box(row, 0, 0, 5, 12, 0x0000FF);
}

// Pairs the base name of a golden file with the function that builds its scene.
struct GoldenCase {
    const char* name;
    Scene scene;
};

const GoldenCase kCases[] = {
    {"rects", scene_rects},   {"blend", scene_blend},
    {"labels", scene_labels}, {"fonts", scene_fonts},
    {"images", scene_images}, {"bar_qr", scene_bar_qr},
    {"canvas", scene_canvas}, {"flex_scroll", scene_flex_scroll},
};

// Parameterized over every scene crossed with L8 and RGB888.
class GoldenTest : public UiTest,
                   public ::testing::WithParamInterface<std::tuple<GoldenCase, ui_cf>> {};

TEST_P(GoldenTest, MatchesCommittedImage) {
    auto [c, cf] = GetParam();
    ui_display* d = make_display(72, 40, cf);
    ui_obj* scr = ui_display_get_screen_active(d);
    // A black background and white text are set before the scene runs, so every scene draws over
    // the same known base.
    ui_obj_set_style_color(scr, UI_PROP_BG_COLOR, UI_COLOR_BLACK);
    ui_obj_set_style_num(scr, UI_PROP_BG_OPA, UI_OPA_COVER);
    ui_obj_set_style_color(scr, UI_PROP_TEXT_COLOR, UI_COLOR_WHITE);
    c.scene(scr);
    // The golden file name is the scene name plus "_l8" or "_rgb".
    expect_golden(d, std::string(c.name) + (cf == ui_cf::L8 ? "_l8" : "_rgb"));
}

INSTANTIATE_TEST_SUITE_P(Scenes, GoldenTest,
                         ::testing::Combine(::testing::ValuesIn(kCases),
                                            ::testing::Values(ui_cf::L8, ui_cf::RGB888)),
                         [](const auto& info) {
                             // The test name is built from the same parameters but uses the suffix
                             // "_L8" or "_RGB888", unlike the golden file name.
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == ui_cf::L8 ? "_L8" : "_RGB888");
                         });

TEST_F(UiTest, BackReferenceScreenGolden) {
    // Static buffer of 160 x 80 bytes, one per pixel, handed to back_screen_build. The second
    // golden is taken after three focus steps.
    static uint8_t buf[160 * 80];
    BackScreen s;
    back_screen_build(&s, buf);
    expect_golden(s.disp, "back_screen");
    ui_group_focus_next(s.group);
    ui_group_focus_next(s.group);
    ui_group_focus_next(s.group);
    expect_golden(s.disp, "back_screen_row4");
    back_screen_free(&s);
}

TEST_F(UiTest, FrontReferenceScreenGolden) {
    // 72 x 16 pixels at 3 bytes each.
    static uint8_t buf[72 * 16 * 3];
    FrontScreen s;
    front_screen_build(&s, buf);
    expect_golden(s.disp, "front_screen");
    run_for(1000, 8);  // 40 px at 40 px/s
    expect_golden(s.disp, "front_screen_1s");
}

}  // namespace
