// Label long modes, wrapping, dots, scrolling offsets, recolour markup and alignment.
#include "test_util.h"

namespace {

// Every test draws on an 80 x 40 L8 display whose screen sets the 5 x 7 font and white text, so
// labels inherit both.
class LabelTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        d = make_display(80, 40, ui_cf::L8);
        scr = ui_display_get_screen_active(d);
        ui_obj_set_style_font(scr, &ui_font_bf_5x7);  // advance 5, line 7
        ui_obj_set_style_color(scr, UI_PROP_TEXT_COLOR, UI_COLOR_WHITE);
    }
    // Width 0 leaves the label sized to its text; the width is set before the text.
    ui_obj* label(const char* text, int32_t w) {
        ui_obj* l = ui_label_create(scr);
        if (w) ui_obj_set_width(l, w);
        ui_label_set_text(l, text);
        return l;
    }
    ui_display* d;
    ui_obj* scr;
};

TEST_F(LabelTest, ContentSizeAndWrapping) {
    // Heights are multiples of the 7 px line. "abcdefghij" in 20 px fits four 5 px letters a line,
    // so 4 + 4 + 2 letters take three lines, 21 px. "one\ntwo three" is as wide as its nine-letter
    // second line, 45 px. Empty text still takes one line.
    struct Case {
        const char* text;
        int32_t width;  // 0: size to content
        int32_t line_space;
        int32_t expect_w, expect_h;
    } cases[] = {
        {"Hello", 0, 0, 25, 7},
        {"Hello world", 30, 0, 30, 14},    // breaks at the space
        {"Hello world", 30, 2, 30, 16},    // line spacing
        {"abcdefghij", 20, 0, 20, 21},     // no space: breaks inside the word
        {"one\ntwo three", 0, 0, 45, 14},  // explicit line break
        {"", 0, 0, 0, 7},
    };
    for (const auto& c : cases) {
        ui_obj* l = label(c.text, c.width);
        ui_obj_set_style_num(l, UI_PROP_TEXT_LINE_SPACE, c.line_space);
        EXPECT_EQ(ui_obj_get_width(l), c.expect_w) << c.text;
        EXPECT_EQ(ui_obj_get_height(l), c.expect_h) << c.text;
        ui_obj_delete(l);
    }
}

TEST_F(LabelTest, LetterSpacingAndMarkupWidth) {
    ui_obj* l = label("abc", 0);
    ui_obj_set_style_num(l, UI_PROP_TEXT_LETTER_SPACE, 2);
    // Three 5 px letters with 2 px between each pair gives 15 + 2 x 2 = 19, so no space follows
    // the last letter.
    EXPECT_EQ(ui_label_get_text_width(l), 19);
    ui_label_set_text(l, "a#FF0000 bc#");
    EXPECT_GT(ui_label_get_text_width(l), 19);  // markup counts as text without recolour
    ui_label_set_recolor(l, true);
    // With recolour on, the markup adds no width.
    EXPECT_EQ(ui_label_get_text_width(l), 19);
}

TEST_F(LabelTest, RecolourPaintsTheMarkedWordsOnly) {
    ui_obj* l = label("#808080 I# I", 0);
    ui_label_set_recolor(l, true);
    ui_display_refresh(d);
    // 'I' of bf_5x7 has ink in its middle column
    EXPECT_EQ(px(d, 2, 3), 0x808080u);
    EXPECT_EQ(px(d, 12, 3), 0xFFFFFFu);
}

TEST_F(LabelTest, DotsTruncateTheLastVisibleLine) {
    // 30 px holds six letters, and with a height of 7 only the first line shows, so the dots go on
    // that line.
    ui_obj* l = label("aaaa bbbb cccc", 30);
    ui_obj_set_height(l, 7);
    ui_label_set_long_mode(l, ui_label_long::Dots);
    ui_display_refresh(d);
    // "aaa" then "..." : the dot of the last character cell sits at x 27
    bool any_dot = false;
    for (int x = 15; x < 30; x++)
        for (int y = 4; y < 7; y++) any_dot |= px(d, x, y) != 0;
    EXPECT_TRUE(any_dot);
    EXPECT_EQ(ui_obj_get_height(l), 7);
}

TEST_F(LabelTest, AlignmentMovesShortLines) {
    struct Case {
        ui_text_align align;
        int32_t first_ink;
    } cases[] = {{ui_text_align::Left, 0}, {ui_text_align::Center, 20}, {ui_text_align::Right, 40}};
    for (auto c : cases) {
        // '||' is 10 px wide in a 50 px label: centred it starts at (50 - 10) / 2 = 20,
        // right-aligned at 40. Ink only has to fall somewhere in that first 5 px cell.
        ui_obj* l = label("||", 50);
        ui_obj_set_style_num(l, UI_PROP_TEXT_ALIGN, int32_t(c.align));
        // Invalidated each round so the previous label's pixels are cleared before searching for
        // the first ink.
        ui_display_invalidate_all(d);
        ui_display_refresh(d);
        int32_t first = -1;
        for (int x = 0; x < 80 && first < 0; x++)
            if (px(d, x, 3)) first = x;
        EXPECT_GE(first, c.first_ink) << int(c.align);
        EXPECT_LT(first, c.first_ink + 5) << int(c.align);
        ui_obj_delete(l);
    }
}

TEST_F(LabelTest, CircularScrollAdvancesAtTheGivenSpeed) {
    ui_obj* l = label("0123456789ABCDEF", 40);  // 80 px of text
    ui_label_set_long_mode(l, ui_label_long::ScrollCircular);
    ui_label_set_scroll_speed(l, 40);
    ui_obj_update_layout(l);
    EXPECT_EQ(ui_label_get_scroll_offset(l), 0);
    run_for(500, 4);
    // 40 px/s for 500 ms is 20 px to the left.
    EXPECT_NEAR(ui_label_get_scroll_offset(l), -20, 1);
    // one pass covers the text plus a gap of three spaces (95 px) and starts over
    run_for(1875, 4);
    EXPECT_NEAR(ui_label_get_scroll_offset(l), -95, 1);
    run_for(250, 4);
    // After 2375 ms the text has moved 95 px, one full pass. 250 ms more is 10 px past the wrap,
    // so the offset starts again near -10.
    EXPECT_NEAR(ui_label_get_scroll_offset(l), -10, 2);
}

TEST_F(LabelTest, ScrollGoesBackAndForthAndShortTextDoesNotMove) {
    ui_obj* l = label("0123456789", 30);  // 50 px, 20 px too long
    ui_label_set_long_mode(l, ui_label_long::Scroll);
    // Scroll mode moves across the 20 px overflow in 200 ms each way; the checks at 208 ms land at
    // each end.
    ui_label_set_scroll_duration(l, 200);
    ui_obj_update_layout(l);
    run_for(208, 4);
    EXPECT_EQ(ui_label_get_scroll_offset(l), -20);
    run_for(208, 4);
    EXPECT_EQ(ui_label_get_scroll_offset(l), 0);
    // Two letters fit in 30 px, so nothing scrolls and no animation stays running.
    ui_label_set_text(l, "01");
    run_for(100, 4);
    EXPECT_EQ(ui_label_get_scroll_offset(l), 0);
    EXPECT_EQ(ui_anim_count_running(), 0u);
}

TEST_F(LabelTest, ClipKeepsOneLineAndDrawsOnlyInside) {
    ui_obj* l = label("abcdefghijkl", 20);
    ui_label_set_long_mode(l, ui_label_long::Clip);
    // Clip keeps a single 7 px line even though 12 letters do not fit in 20 px.
    EXPECT_EQ(ui_obj_get_height(l), 7);
    ui_display_refresh(d);
    for (int x = 20; x < 80; x++) EXPECT_EQ(px(d, x, 3), 0u) << x;
}

TEST_F(LabelTest, FormattedAndUtf8Text) {
    ui_obj* l = label("", 0);
    ui_label_set_text_fmt(l, "%02d:%02d", 5, 7);
    EXPECT_STREQ(ui_label_get_text(l), "05:07");
    for (const ui_font* f : {&ui_font_tiny5_8, &ui_font_bf_4x5, &ui_font_ark_regular_20})
        for (uint32_t cp : {0x25B9u, 0x25C3u, 0x221Eu, uint32_t('~'), uint32_t(' ')})
            EXPECT_TRUE(ui_font_has(f, cp)) << f->name << " " << cp;
    EXPECT_FALSE(ui_font_has(&ui_font_bf_5x7, 0x4E2D));
    // A code point the font lacks is drawn with the '?' glyph.
    EXPECT_EQ(ui_font_glyph(&ui_font_bf_5x7, 0x4E2D)->code_point, uint32_t('?'));
}

}  // namespace
