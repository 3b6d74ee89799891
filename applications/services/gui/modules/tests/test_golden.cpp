// Golden images: each module rendered on the display that uses it (front 72 x 16 RGB888, back
// 160 x 80 L8) with the GUI's themes, compared exactly with modules/tests/golden/<name>.png.
// Re-generate with modules/tests/regen_golden.sh and look at the pictures before committing.
#include "gui/modules/canvas.h"
#include "gui/modules/countdown.h"
#include "gui/modules/flex_layout.h"
#include "gui/modules/front_display_mirror.h"
#include "gui/modules/image.h"
#include "gui/modules/label.h"
#include "gui/modules/nav_bar.h"
#include "gui/modules/progress_bar.h"
#include "gui/modules/qr_code.h"
#include "gui/modules/snap_image.h"
#include "gui/modules/title_card.h"
#include "support/module_fixture.h"

namespace {

// A fixed moment: 1 h 2 min 3 s before the countdown's target.
constexpr int64_t NOW = 1'700'000'000;

// Constant calendar time, so the rendered countdown does not depend on the real clock; the context
// is ignored.
void fixed_datetime(DateTime* datetime, void*) {
    *datetime = DateTime{12, 0, 0, 1, 1, 2030, 1};
}
// Constant UTC second: a target of NOW + 3723 is 3600 + 120 + 3 s away, so the countdown shows
// 01:02:03.
int64_t fixed_utc(void*) {
    return NOW;
}
// Defined at namespace scope, so it exists for the whole run; the context is null because neither
// callback reads it.
const CountdownClock FIXED_CLOCK = {fixed_datetime, fixed_utc, nullptr};

struct GoldenTest : ModuleTest {};

TEST_F(GoldenTest, FrontLabels) {
    // this-> is needed because the local variable named root is already in scope in its own
    // initializer and would hide the fixture's root method.
    Widget* root = this->root(GuiDisplayIdFront);
    Label* plain = label_alloc(root);
    label_set_text(plain, "Focus");
    Label* red = label_alloc(root);
    // Moved to x 30 so it sits beside "Focus" on the same 16-pixel-high front display.
    widget_set_pos(label_get_base(red), 30, 0);
    label_set_font(red, GuiFontBf5x7);
    label_set_text_color(red, color_hex_to_rgb(0xFF0000));
    label_set_text_fmt(red, "%d min", 25);
    Label* right = label_alloc(root);
    widget_set_pos(label_get_base(right), 0, 8);
    widget_set_size(label_get_base(right), 72, 8);
    // 3 is the highest value label_set_text_align accepts; LabelTest shows that 4 aborts.
    label_set_text_align(right, 3);
    label_set_text_font_size(right, LabelFontSizeSmall);
    label_set_text(right, "right");
    Label* dots = label_alloc(root);
    widget_set_pos(label_get_base(dots), 0, 8);
    widget_set_size(label_get_base(dots), 30, 8);
    // Dots mode on a 30-pixel-wide box truncates the longer text; the speed argument 0 is passed
    // through.
    label_set_long_content_mode(dots, LabelLongContentModeDots, 0);
    label_set_text(dots, "a long line");
    expect_module_golden(display(GuiDisplayIdFront), "label_front");
}

TEST_F(GoldenTest, FrontProgressBarAndTitleCard) {
    Widget* root = this->root(GuiDisplayIdFront);
    TitleCard* card = title_card_alloc(root);
    // write_test_icon comes from the fixture and returns a file path; set_icon reports whether the
    // image loaded.
    EXPECT_TRUE(title_card_set_icon(card, write_test_icon(8).c_str()));
    title_card_set_title(card, "Work");
    ProgressBar* bar = progress_bar_alloc(root);
    widget_set_size(progress_bar_get_base(bar), 60, 2);
    widget_set_align(progress_bar_get_base(bar), AlignBottomMid);
    // The fill is the value's share of the bar, as ProgressFillIsTheShareOfTheBar checks: 40 % of
    // 60 px is 24 px.
    progress_bar_set_value(bar, 40);
    expect_module_golden(display(GuiDisplayIdFront), "title_card_progress_front");
}

TEST_F(GoldenTest, FrontCountdown) {
    Countdown* countdown = countdown_alloc(root(GuiDisplayIdFront));
    widget_set_align(countdown_get_base(countdown), AlignCenter);
    // The fixed clock must be installed before countdown_begin so the first text already uses NOW.
    countdown_set_clock(countdown, &FIXED_CLOCK);
    countdown_set_text_color(countdown, color_hex_to_rgb(0x40A0FF));
    countdown_begin(countdown, NOW + 3723, CountdownDirectionTimeLeft, CountdownShowHourAlways);
    expect_module_golden(display(GuiDisplayIdFront), "countdown_front");
}

TEST_F(GoldenTest, FrontCanvas) {
    Canvas* canvas = canvas_alloc(root(GuiDisplayIdFront), 72, 16);
    // canvas_set_fill_color returns the canvas, so the call chains straight into canvas_fill.
    canvas_fill(canvas_set_fill_color(canvas, color_hex_to_rgb(0x102040)));
    canvas_set_line_color(canvas, color_hex_to_rgb(0xFFFF00));
    // Lines and single pixels are drawn at once; only the rects below need the begin/end bracket.
    canvas_draw_line(canvas, 0, 15, 20, 0);
    canvas_draw_pixel(canvas, 71, 0, color_hex_to_rgb(0xFF00FF));
    canvas_draw_begin(canvas);
    // An eight-digit colour passed through color_hexa_to_rgb rather than color_hex_to_rgb.
    canvas_set_fill_color(canvas, color_hexa_to_rgb(0xFF000080));
    canvas_set_line_color(canvas, color_hex_to_rgb(0x00FF00));
    canvas_draw_rect(canvas, 30, 2, 14, 10, true);
    // Set between the two queued rects; the golden image records which rect gets the wider border.
    canvas_set_line_width(canvas, 2);
    canvas_draw_rect(canvas, 50, 3, 12, 9, false);
    // The outermost end draws both queued rects over the line and pixel already drawn.
    canvas_draw_end(canvas);
    expect_module_golden(display(GuiDisplayIdFront), "canvas_front");
}

TEST_F(GoldenTest, FrontSnapImageBlurredAndDimmed) {
    Widget* root = this->root(GuiDisplayIdFront);
    Label* label = label_alloc(root);
    label_set_font(label, GuiFontArkRegular10);
    label_set_text(label, "Snap");
    // The label is rendered into the front frame buffer and then freed, so the snap captures its
    // pixels even though the label widget no longer exists.
    render(GuiDisplayIdFront);
    widget_free(label_get_base(label));
    SnapImage* snap = snap_image_alloc(root);
    // Strength 255 means two blur passes (see SnapTest.BlurPassesAndDim), followed by dimming.
    snap_image_set_effect(snap, SnapImageEffectBlur, 255);
    snap_image_set_effect(snap, SnapImageEffectDim, 64);
    snap_image_capture_display(snap);
    expect_module_golden(display(GuiDisplayIdFront), "snap_image_front");
}

TEST_F(GoldenTest, BackNavBarQrAndColumn) {
    Widget* root = this->root(GuiDisplayIdBack);
    // The column is 148 px wide on the 160 x 80 back display; the nav bar and the row are stacked
    // in it with 2 px between them.
    FlexLayout* column = flex_layout_alloc(root, FlexLayoutTypeColumn);
    widget_set_size(flex_layout_get_base(column), 148, 80);
    flex_layout_set_spacing(column, 2);
    NavBar* bar = nav_bar_alloc(flex_layout_get_base(column));
    EXPECT_TRUE(nav_bar_set_header_image(bar, write_test_icon(7).c_str()));
    nav_bar_set_header_text(bar, "Settings");
    nav_bar_push_location(bar, "Sound");
    nav_bar_push_location(bar, "Volume");
    FlexLayout* row = flex_layout_alloc(flex_layout_get_base(column), FlexLayoutTypeRow);
    widget_set_height(flex_layout_get_base(row), 50);
    flex_layout_set_spacing(row, 4);
    QrCode* qr = qr_code_alloc(flex_layout_get_base(row));
    qr_code_set_size(qr, 42);
    // qr_code_set_data reports success; data too long for a QR code returns false.
    EXPECT_TRUE(qr_code_set_data(qr, "https://dravik.local/"));
    ProgressBar* bar2 = progress_bar_alloc(flex_layout_get_base(row));
    progress_bar_set_value(bar2, 75);
    // Grow 1 lets the bar take the row width left over after the QR code and the 4 px gap.
    flex_layout_set_child_widget_grow(row, progress_bar_get_base(bar2), 1);
    expect_module_golden(display(GuiDisplayIdBack), "nav_bar_qr_flex_back");
}

TEST_F(GoldenTest, BackTitleCardAndLabel) {
    Widget* root = this->root(GuiDisplayIdBack);
    TitleCard* card = title_card_alloc(root);
    EXPECT_TRUE(title_card_set_icon(card, write_test_icon(16).c_str()));
    title_card_set_title(card, "Rest");
    Label* label = label_alloc(root);
    widget_set_align(label_get_base(label), AlignBottomLeft);
    label_set_text(label, "normal font");
    expect_module_golden(display(GuiDisplayIdBack), "title_card_label_back");
}

TEST_F(GoldenTest, BackMirrorOfTheFrontDisplay) {
    // Called before the mirror is allocated, because the mirror reads the GUI's front frame
    // buffer.
    publish_gui();
    Label* label = label_alloc(root(GuiDisplayIdFront));
    label_set_text_color(label, color_hex_to_rgb(0xFFFFFF));
    label_set_text(label, "Mirror 12:34");
    // canvas_fill draws at once, outside any bracket, so the 10 x 4 grey block is in the frame
    // when it is rendered.
    canvas_fill(canvas_set_fill_color(canvas_alloc(root(GuiDisplayIdFront), 10, 4),
                                      color_hex_to_rgb(0x808080)));
    // The front is rendered before the mirror exists, so the front frame buffer already holds the
    // label and the block.
    render(GuiDisplayIdFront);
    DisplayMirror* mirror = display_mirror_alloc(root(GuiDisplayIdBack));
    // The front's 72 x 16 is scaled by two to 144 x 32 and centred on the back's 160 x 80, which
    // leaves an offset of 8 px on x and 24 px on y.
    EXPECT_EQ(widget_get_width(display_mirror_get_base(mirror)), 144);
    EXPECT_EQ(widget_get_height(display_mirror_get_base(mirror)), 32);
    expect_module_golden(display(GuiDisplayIdBack), "front_display_mirror_back");
    display_mirror_free(mirror);
}

}  // namespace
