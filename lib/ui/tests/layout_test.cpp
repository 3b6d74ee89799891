// Sizes, alignment, padding, margins, translation and flex layout against known positions.
#include "test_util.h"

namespace {

// Each test starts with a 100 x 60 L8 display; child() creates a plain object of fixed size.
class LayoutTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        d = make_display(100, 60, ui_cf::L8);
        scr = ui_display_get_screen_active(d);
    }
    ui_obj* child(ui_obj* parent, int32_t w, int32_t h) {
        ui_obj* o = ui_obj_create(parent);
        ui_obj_set_size(o, w, h);
        return o;
    }
    ui_display* d;
    ui_obj* scr;
};

struct AlignCase {
    ui_align align;
    int32_t x, y;
};

TEST_F(LayoutTest, NineAlignmentsInsideThePaddedParent) {
    // The content box starts at (4, 2). For a 10 x 10 child: mid x = 4 + (90 - 10) / 2 = 44, right
    // x = 4 + 90 - 10 = 84, mid y = 2 + (54 - 10) / 2 = 24, bottom y = 2 + 54 - 10 = 46.
    const AlignCase cases[] = {
        {ui_align::TopLeft, 4, 2},       {ui_align::TopMid, 44, 2},
        {ui_align::TopRight, 84, 2},     {ui_align::LeftMid, 4, 24},
        {ui_align::Center, 44, 24},      {ui_align::RightMid, 84, 24},
        {ui_align::BottomLeft, 4, 46},   {ui_align::BottomMid, 44, 46},
        {ui_align::BottomRight, 84, 46},
    };
    // The order is left, right, top, bottom: 100 - 4 - 6 = 90 and 60 - 2 - 4 = 54.
    ui_obj_set_style_pad(scr, 4, 6, 2, 4);  // content 90 x 54
    for (const auto& c : cases) {
        ui_obj* o = child(scr, 10, 10);
        ui_obj_set_align(o, c.align);
        EXPECT_EQ(ui_obj_get_x(o), c.x) << int(c.align);
        EXPECT_EQ(ui_obj_get_y(o), c.y) << int(c.align);
        ui_obj_delete(o);
    }
}

TEST_F(LayoutTest, OffsetsAndTranslationAddToTheAlignment) {
    ui_obj* o = child(scr, 10, 10);
    ui_obj_align(o, ui_align::BottomRight, -3, -2);
    ui_obj_set_style_num(o, UI_PROP_TRANSLATE_X, 1);
    ui_obj_set_style_num(o, UI_PROP_TRANSLATE_Y, -1);
    // x1 = 100 - 10 - 3 + 1 = 88 and y1 = 60 - 10 - 2 - 1 = 47. The area's x2 and y2 are
    // inclusive, x1 + 9 and y1 + 9.
    EXPECT_EQ(ui_obj_get_coords(o), (ui_area{88, 47, 97, 56}));
}

TEST_F(LayoutTest, AlignToAnotherObject) {
    ui_obj* base = child(scr, 20, 10);
    ui_obj_set_pos(base, 30, 20);
    ui_obj* o = child(scr, 6, 4);
    ui_obj_align_to(o, base, ui_align::BottomRight, 2, 1);
    // The corner is aligned inside base: x1 = 30 + 20 - 6 + 2 = 46, y1 = 20 + 10 - 4 + 1 = 27.
    EXPECT_EQ(ui_obj_get_coords(o), (ui_area{46, 27, 51, 30}));
}

TEST_F(LayoutTest, PercentContentAndMaxWidth) {
    ui_obj* p = child(scr, 50, 40);
    // Horizontal padding only, so the content is 40 wide and 40 high: 50 % of the width gives 20,
    // 25 % of the height gives 10.
    ui_obj_set_style_pad(p, 5, 5, 0, 0);
    ui_obj* half = child(p, ui_pct(50), ui_pct(25));
    EXPECT_EQ(ui_obj_get_width(half), 20);
    EXPECT_EQ(ui_obj_get_height(half), 10);
    ui_obj* fit = ui_obj_create(scr);  // sized to content
    ui_obj_set_style_pad(fit, 1, 2, 3, 4);
    ui_obj* inner = child(fit, 7, 5);
    ui_obj_set_pos(inner, 2, 1);
    // The content size is the child's far edge, 2 + 7 = 9 across and 1 + 5 = 6 down, plus padding
    // of 1 + 2 across and 3 + 4 down.
    EXPECT_EQ(ui_obj_get_width(fit), 1 + 9 + 2);
    EXPECT_EQ(ui_obj_get_height(fit), 3 + 6 + 4);
    ui_obj_set_style_num(fit, UI_PROP_MAX_WIDTH, 8);
    // MAX_WIDTH caps the content-sized width of 12 at 8.
    EXPECT_EQ(ui_obj_get_width(fit), 8);
}

// One flex arrangement in a 50 x 20 parent; gap sets both the column gap and the row gap.
struct FlexCase {
    const char* name;
    ui_flex_flow flow;
    ui_flex_place main, cross;
    int32_t gap;
    int32_t grow_second;
    // expected x1/y1 of the three children (12 x 8, 6 x 4, 10 x 6)
    int32_t x[3], y[3];
};

TEST_F(LayoutTest, FlexPlacesChildren) {
    // Child widths 12, 6 and 10 leave 22 px free in a row. row_between splits it into two gaps of
    // 11. row_evenly gives four gaps of 22 / 4 = 5, hence 5, 22, 33. row_grow widens the middle
    // child to 50 - 12 - 10 - 2 = 26. Reverse flows place the last child first at the start edge;
    // row_reverse with gap 1 gives 0, 11, 18. Cross End uses 20 - h and Center uses (20 - h) / 2.
    const FlexCase cases[] = {
        {"row",
         ui_flex_flow::Row,
         ui_flex_place::Start,
         ui_flex_place::Start,
         2,
         0,
         {0, 14, 22},
         {0, 0, 0}},
        {"row_end",
         ui_flex_flow::Row,
         ui_flex_place::End,
         ui_flex_place::End,
         0,
         0,
         {22, 34, 40},
         {12, 16, 14}},
        {"row_center",
         ui_flex_flow::Row,
         ui_flex_place::Center,
         ui_flex_place::Center,
         0,
         0,
         {11, 23, 29},
         {6, 8, 7}},
        {"row_between",
         ui_flex_flow::Row,
         ui_flex_place::SpaceBetween,
         ui_flex_place::Start,
         0,
         0,
         {0, 23, 40},
         {0, 0, 0}},
        {"row_evenly",
         ui_flex_flow::Row,
         ui_flex_place::SpaceEvenly,
         ui_flex_place::Start,
         0,
         0,
         {5, 22, 33},
         {0, 0, 0}},
        {"row_grow",
         ui_flex_flow::Row,
         ui_flex_place::Start,
         ui_flex_place::Start,
         1,
         1,
         {0, 13, 40},
         {0, 0, 0}},
        {"row_reverse",
         ui_flex_flow::RowReverse,
         ui_flex_place::Start,
         ui_flex_place::Start,
         1,
         0,
         {18, 11, 0},
         {0, 0, 0}},
        {"column",
         ui_flex_flow::Column,
         ui_flex_place::Start,
         ui_flex_place::Center,
         3,
         0,
         {19, 22, 20},
         {0, 11, 18}},
        {"column_reverse",
         ui_flex_flow::ColumnReverse,
         ui_flex_place::Start,
         ui_flex_place::Start,
         0,
         0,
         {0, 0, 0},
         {10, 6, 0}},
    };
    for (const auto& c : cases) {
        ui_obj* p = child(scr, 50, 20);
        ui_obj_set_flex_flow(p, c.flow);
        ui_obj_set_flex_align(p, c.main, c.cross);
        ui_obj_set_style_num(p, UI_PROP_PAD_COLUMN, c.gap);
        ui_obj_set_style_num(p, UI_PROP_PAD_ROW, c.gap);
        ui_obj* k[3] = {child(p, 12, 8), child(p, 6, 4), child(p, 10, 6)};
        if (c.grow_second) ui_obj_set_flex_grow(k[1], 1);
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(ui_obj_get_x(k[i]), c.x[i]) << c.name << " child " << i;
            EXPECT_EQ(ui_obj_get_y(k[i]), c.y[i]) << c.name << " child " << i;
        }
        if (c.grow_second) {
            EXPECT_EQ(ui_obj_get_width(k[1]), 50 - 12 - 10 - 2) << c.name;
        }
        ui_obj_delete(p);
    }
}

TEST_F(LayoutTest, FlexSkipsHiddenAndIgnoredChildrenAndHonoursMargins) {
    ui_obj* p = child(scr, 60, 20);
    ui_obj_set_flex_flow(p, ui_flex_flow::Row);
    ui_obj* a = child(p, 10, 5);
    ui_obj_set_style_num(a, UI_PROP_MARGIN_RIGHT, 6);
    ui_obj* hidden = child(p, 10, 5);
    ui_obj_add_flag(hidden, UI_OBJ_FLAG_HIDDEN);
    ui_obj* ignored = child(p, 4, 4);
    ui_obj_add_flag(ignored, UI_OBJ_FLAG_IGNORE_LAYOUT);
    ui_obj_set_align(ignored, ui_align::BottomRight);
    ui_obj* b = child(p, 10, 5);
    ui_obj_set_style_num(b, UI_PROP_MARGIN_LEFT, -2);
    ui_obj_set_style_num(b, UI_PROP_MARGIN_TOP, 3);
    // a's 10 px plus its 6 px right margin is 16. hidden and ignored take no place, and b's -2
    // left margin pulls b back to 14.
    EXPECT_EQ(ui_obj_get_x(b), 14);
    EXPECT_EQ(ui_obj_get_y(b), 3);
    // The ignored child keeps its own alignment: 60 - 4 and 20 - 4.
    EXPECT_EQ(ui_obj_get_x(ignored), 56);
    EXPECT_EQ(ui_obj_get_y(ignored), 16);
    ui_obj_remove_flag(hidden, UI_OBJ_FLAG_HIDDEN);
    // Once shown again, hidden takes 10 px after a: 16 + 10 - 2 = 24.
    EXPECT_EQ(ui_obj_get_x(b), 24);
}

TEST_F(LayoutTest, FlexContentSizeSumsChildrenAndGaps) {
    ui_obj* p = ui_obj_create(scr);
    ui_obj_set_flex_flow(p, ui_flex_flow::Column);
    ui_obj_set_style_num(p, UI_PROP_PAD_ROW, 2);
    ui_obj_set_style_pad(p, 1, 1, 1, 1);
    child(p, 8, 5);
    child(p, 12, 5);
    ui_obj* g = child(p, 3, 3);
    ui_obj_set_style_num(g, UI_PROP_MARGIN_BOTTOM, 1);
    // Widest child, 12, plus 1 + 1 of padding.
    EXPECT_EQ(ui_obj_get_width(p), 14);
    // Padding 1 + 1 is 2, then children 5 + 5 + 3, the last child's bottom margin of 1, and two 2
    // px row gaps.
    EXPECT_EQ(ui_obj_get_height(p), 2 + 5 + 5 + 3 + 1 + 4);
}

}  // namespace
