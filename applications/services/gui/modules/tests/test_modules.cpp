// Label, navigation bar, flex layout, QR code, image and progress bar behaviour.
#include <string>

#include "gui/modules/flex_layout.h"
#include "gui/modules/image.h"
#include "gui/modules/label.h"
#include "gui/modules/nav_bar.h"
#include "gui/modules/progress_bar.h"
#include "gui/modules/qr_code.h"
#include "support/module_fixture.h"
#include "ui/image.h"
#include "ui/label.h"

namespace {

struct LabelTest : ModuleTest {};

TEST_F(LabelTest, KeepsItsOwnTextAndSizesToIt) {
    Label* label = label_alloc(root(GuiDisplayIdFront));
    char text[16] = "Focus";
    // label_set_text keeps its own copy; changing the caller's buffer afterwards must not change
    // the label.
    label_set_text(label, text);
    text[0] = 'X';  // the caller's buffer may change or go away
    EXPECT_STREQ(label_get_text(label), "Focus");
    label_set_text_fmt(label, "%02d:%02d", 5, 7);
    EXPECT_STREQ(label_get_text(label), "05:07");
    label_set_font(label, GuiFontBf5x7);
    // The layout is updated first so the size read below is the one computed from the text.
    ui_obj_update_layout(label_get_base(label));
    // The label sizes itself to its content: the width of "05:07" in bf_5x7 with letter spacing 0,
    // and one line height.
    EXPECT_EQ(widget_get_width(label_get_base(label)), ui_text_width(&ui_font_bf_5x7, "05:07", 0));
    EXPECT_EQ(widget_get_height(label_get_base(label)), ui_font_bf_5x7.line_height);
}

TEST_F(LabelTest, ScrollDurationFromTheRate) {
    Label* label = label_alloc(root(GuiDisplayIdFront));
    label_set_font(label, GuiFontTiny5_8);
    label_set_text(label, "A long message");
    const uint32_t text = uint32_t(ui_text_width(&ui_font_tiny5_8, "A long message", 0));
    const uint32_t space = uint32_t(ui_text_width(&ui_font_tiny5_8, " ", 0));
    // A zero space width would make the 3 * space term vanish, and the formula check below would
    // no longer test it.
    ASSERT_GT(space, 0u);
    for (uint32_t rate : {1u, 60u, 1000u, 7u}) {
        // Duration in ms = (text width + 3 spaces) * 60000 / rate, with rate in pixels per minute
        // and integer division; rate 7 checks the truncation.
        EXPECT_EQ(label_calculate_scroll_duration(label, rate), (text + 3 * space) * 60000 / rate)
            << rate;
    }
    // 60 px a minute is one pixel a second: the duration is the width in seconds.
    EXPECT_EQ(label_calculate_scroll_duration(label, 60), (text + 3 * space) * 1000);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A rate of 0 aborts instead of being divided by; alignment 4 and null text abort too.
    EXPECT_DEATH(label_calculate_scroll_duration(label, 0), "");
    EXPECT_DEATH(label_set_text_align(label, 4), "");
    EXPECT_DEATH(label_set_text(label, nullptr), "");
}

TEST_F(LabelTest, FontSizesAreTheThemesFonts) {
    struct Case {
        GuiDisplayId display;
        LabelFontSize size;
        const ui_font* font;
    };
    // Each display's theme maps the sizes to its own fonts; the same size can give different fonts
    // on front and back.
    const Case cases[] = {
        {GuiDisplayIdFront, LabelFontSizeSmall, &ui_font_tiny_6},
        {GuiDisplayIdFront, LabelFontSizeNormal, &ui_font_tiny5_8},
        {GuiDisplayIdFront, LabelFontSizeLarge, &ui_font_ark_numerals_regular_10},
        {GuiDisplayIdBack, LabelFontSizeSmall, &ui_font_tiny5_8},
        {GuiDisplayIdBack, LabelFontSizeLarge, &ui_font_ark_regular_10},
    };
    for (const Case& c : cases) {
        Label* label = label_alloc(root(c.display));
        label_set_text(label, "x");
        label_set_text_font_size(label, c.size);
        // Child 0 of the label widget is the toolkit label, and the font is read from its style.
        ui_obj* inner = ui_obj_get_child(label_get_base(label), 0);
        EXPECT_EQ(ui_obj_get_style_font(inner), c.font) << c.font->name;
    }
}

TEST_F(LabelTest, LongContentModesReachTheToolkitLabel) {
    Label* label = label_alloc(root(GuiDisplayIdFront));
    ui_obj* inner = ui_obj_get_child(label_get_base(label), 0);
    // Every mode from Wrap to Clip must reach the toolkit as the ui_label_long of the same number,
    // so the two enums share their order.
    for (uint8_t mode = LabelLongContentModeWrap; mode <= LabelLongContentModeClip; mode++) {
        label_set_long_content_mode(label, LabelLongContentMode(mode), 1000);
        EXPECT_EQ(ui_label_get_long_mode(inner), ui_label_long(mode));
    }
}

struct NavBarTest : ModuleTest {};

TEST_F(NavBarTest, BreadcrumbsKeepTheirOwnCopies) {
    NavBar* bar = nav_bar_alloc(root(GuiDisplayIdBack));
    // The nav bar's children are the header image (0), the header text (1) and the breadcrumbs
    // (2).
    Widget* crumbs = widget_from_obj(ui_obj_get_child(nav_bar_get_base(bar), 2));
    ASSERT_TRUE(crumbs);
    EXPECT_FALSE(widget_is_visible(crumbs)) << "hidden with no locations";
    std::string name = "Sound";
    nav_bar_push_location(bar, name.c_str());
    // Changing the string after the push must not change the stored breadcrumb.
    name = "Gone";  // a caller's temporary: the bar must not point into it
    nav_bar_push_location(bar, std::string("Volume").c_str());
    // Each location is preceded by ">  " with two spaces between entries. Only the last one is
    // wrapped in the "#FFFFFF ... #" colour markup; after the pop, Sound becomes the last and
    // takes the colour.
    EXPECT_STREQ(nav_bar_get_breadcrumbs(bar), ">  Sound  >  #FFFFFF Volume #");
    EXPECT_TRUE(widget_is_visible(crumbs));
    nav_bar_pop_location(bar);
    EXPECT_STREQ(nav_bar_get_breadcrumbs(bar), ">  #FFFFFF Sound #");
    nav_bar_push_location(bar, "A");
    nav_bar_push_location(bar, "B");
    // Reset drops every location, so the breadcrumbs are hidden again.
    nav_bar_reset_location(bar);
    EXPECT_FALSE(widget_is_visible(crumbs));
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Popping with no locations aborts, and so does pushing null.
    EXPECT_DEATH(nav_bar_pop_location(bar), "");
    EXPECT_DEATH(nav_bar_push_location(bar, nullptr), "");
}

TEST_F(NavBarTest, HeaderPartsHideWhenCleared) {
    NavBar* bar = nav_bar_alloc(root(GuiDisplayIdBack));
    Widget* image = widget_from_obj(ui_obj_get_child(nav_bar_get_base(bar), 0));
    Widget* text = widget_from_obj(ui_obj_get_child(nav_bar_get_base(bar), 1));
    EXPECT_FALSE(widget_is_visible(image));
    EXPECT_FALSE(widget_is_visible(text));
    nav_bar_set_header_text(bar, "Settings");
    EXPECT_TRUE(widget_is_visible(text));
    EXPECT_TRUE(nav_bar_set_header_image(bar, write_test_icon(6).c_str()));
    EXPECT_TRUE(widget_is_visible(image));
    // Passing null for the text or the image clears that part and hides it.
    nav_bar_set_header_text(bar, nullptr);
    nav_bar_set_header_image(bar, nullptr);
    EXPECT_FALSE(widget_is_visible(text));
    EXPECT_FALSE(widget_is_visible(image));
}

struct FlexLayoutTest : ModuleTest {};

TEST_F(FlexLayoutTest, ChildrenSpanTheCrossAxisAndGrowOnlyWhenDirect) {
    // A 100 x 60 column holds a (10 px high), then a 20 px row holding b (30 px wide) and c, with
    // 5 px between them.
    FlexLayout* column = flex_layout_alloc(root(GuiDisplayIdBack), FlexLayoutTypeColumn);
    widget_set_size(flex_layout_get_base(column), 100, 60);
    Widget* a = widget_alloc(flex_layout_get_base(column));
    widget_set_height(a, 10);
    FlexLayout* row = flex_layout_alloc(flex_layout_get_base(column), FlexLayoutTypeRow);
    widget_set_height(flex_layout_get_base(row), 20);
    Widget* b = widget_alloc(flex_layout_get_base(row));
    widget_set_width(b, 30);
    Widget* c = widget_alloc(flex_layout_get_base(row));
    widget_set_width(c, 10);
    flex_layout_set_spacing(row, 5);
    flex_layout_set_child_widget_grow(row, c, 1);
    // c's parent is the row, not the column, so this call must leave c's grow at 1.
    flex_layout_set_child_widget_grow(column, c, 3);  // not the column's child: unchanged
    ui_obj_update_layout(flex_layout_get_base(column));
    // Children span the cross axis: a and the row take the column's full 100 px width, and b takes
    // the row's 20 px height.
    EXPECT_EQ(widget_get_width(a), 100);
    EXPECT_EQ(widget_get_width(flex_layout_get_base(row)), 100);
    EXPECT_EQ(widget_get_height(b), 20);
    EXPECT_EQ(widget_get_width(b), 30);
    EXPECT_EQ(ui_obj_get_style_num(c, UI_PROP_FLEX_GROW), 1);
    // Growing replaces c's set width of 10 with what is left: 100 - 30 - 5 = 65.
    EXPECT_EQ(widget_get_width(c), 100 - 30 - 5);
    // The row starts right after a's 10 px, so the column adds no gap by default.
    EXPECT_EQ(ui_obj_get_y(flex_layout_get_base(row)), 10);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Layout type 2 is out of range and aborts, as does a null child.
    EXPECT_DEATH(flex_layout_alloc(root(GuiDisplayIdBack), FlexLayoutType(2)), "");
    EXPECT_DEATH(flex_layout_set_child_widget_grow(row, nullptr, 1), "");
}

struct QrImageBarTest : ModuleTest {};

TEST_F(QrImageBarTest, QrDataTooLongFailsInsteadOfCrashing) {
    QrCode* qr = qr_code_alloc(root(GuiDisplayIdBack));
    ui_obj* code = ui_obj_get_child(qr_code_get_base(qr), 0);
    EXPECT_TRUE(qr_code_set_data(qr, "dravik"));
    // ui_qrcode_get_modules gives the size of the module grid now shown.
    const int32_t modules = ui_qrcode_get_modules(code);
    EXPECT_GT(modules, 0);
    // 8000 bytes is more than a QR code can hold in any version.
    const std::string huge(8000, 'x');
    EXPECT_FALSE(qr_code_set_data(qr, huge.c_str()));
    // The failed call leaves the earlier code in place; its grid size is unchanged.
    EXPECT_EQ(ui_qrcode_get_modules(code), modules) << "the code shown before stays";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(qr_code_set_data(qr, nullptr), "");
}

TEST_F(QrImageBarTest, ImageShowsThePlaceholderForMissingFiles) {
    Image* image = image_alloc(root(GuiDisplayIdFront));
    ui_obj* inner = ui_obj_get_child(image_get_base(image), 0);
    EXPECT_TRUE(image_set_source(image, write_test_icon(5).c_str()));
    EXPECT_FALSE(ui_image_is_error(inner));
    ui_obj_update_layout(image_get_base(image));
    // The widget takes the 5 px width of the icon written by write_test_icon(5).
    EXPECT_EQ(widget_get_width(image_get_base(image)), 5);
    // A missing file returns false and puts the toolkit image in its error state, which then shows
    // the 9 x 9 placeholder.
    EXPECT_FALSE(image_set_source(image, (testing::TempDir() + "/missing.bin").c_str()));
    EXPECT_TRUE(ui_image_is_error(inner));
    ui_obj_update_layout(image_get_base(image));
    EXPECT_EQ(widget_get_width(image_get_base(image)), 9) << "the 9 x 9 placeholder";
}

TEST_F(QrImageBarTest, ProgressFillIsTheShareOfTheBar) {
    ProgressBar* bar = progress_bar_alloc(root(GuiDisplayIdFront));
    widget_set_size(progress_bar_get_base(bar), 50, 3);
    Widget* fill = widget_from_obj(ui_obj_get_child(progress_bar_get_base(bar), 0));
    ASSERT_TRUE(fill);
    // Fill width = percent * 50 / 100: 40 gives 20; 250 is clamped to 100 and gives the full 50.
    for (auto [percent, width] : {std::pair{0, 0}, {40, 20}, {100, 50}, {250, 50}}) {
        progress_bar_set_value(bar, uint8_t(percent));
        ui_obj_update_layout(progress_bar_get_base(bar));
        EXPECT_EQ(widget_get_width(fill), width) << percent;
        EXPECT_EQ(widget_get_height(fill), 3);
    }
    // The bar reports the clamped value, not the 250 passed in.
    EXPECT_EQ(progress_bar_get_value(bar), 100);
}

}  // namespace
