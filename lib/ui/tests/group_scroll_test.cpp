// Focus groups (order, wrap, editing, mirrored states) and scrolling (bounds, into view, snap).
#include "test_util.h"
#include "ui/group.h"

namespace {

// A 60 x 40 L8 display holds a column list that fills it. The list has six 10 px rows, each
// mirroring its state to its label child and all added to one group in creation order. Scroll
// animation is off, so scroll positions settle at once.
class FocusTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        d = make_display(60, 40, ui_cf::L8);
        list = ui_obj_create(ui_display_get_screen_active(d));
        ui_obj_set_size(list, 60, 40);
        ui_obj_set_flex_flow(list, ui_flex_flow::Column);
        ui_obj_add_flag(list, UI_OBJ_FLAG_SCROLL_ANIM_OFF);
        group = ui_group_create();
        for (int i = 0; i < 6; i++) {
            rows[i] = ui_obj_create(list);
            ui_obj_set_size(rows[i], 60, 10);
            ui_obj_add_flag(rows[i], UI_OBJ_FLAG_STATE_TO_CHILDREN);
            kids[i] = ui_label_create(rows[i]);
            ui_group_add_obj(group, rows[i]);
        }
    }
    void TearDown() override {
        // The group is deleted before the base teardown runs.
        ui_group_delete(group);
        UiTest::TearDown();
    }
    ui_display* d;
    ui_obj* list;
    ui_group* group;
    ui_obj* rows[6];
    ui_obj* kids[6];
};

TEST_F(FocusTest, NextAndPreviousStopAtTheEndsWithoutWrap) {
    ui_group_set_wrap(group, false);
    // The first object added to the group already holds the focus.
    EXPECT_EQ(ui_group_get_focused(group), rows[0]);
    ui_group_focus_prev(group);
    EXPECT_EQ(ui_group_get_focused(group), rows[0]);
    // Eight steps from rows[0] is more than the five needed, so focus stopping at rows[5] shows it
    // halts at the end.
    for (int i = 0; i < 8; i++) ui_group_focus_next(group);
    EXPECT_EQ(ui_group_get_focused(group), rows[5]);
    ui_group_set_wrap(group, true);
    ui_group_focus_next(group);
    EXPECT_EQ(ui_group_get_focused(group), rows[0]);
    ui_group_focus_prev(group);
    EXPECT_EQ(ui_group_get_focused(group), rows[5]);
}

TEST_F(FocusTest, HiddenObjectsAreSkipped) {
    ui_obj_add_flag(rows[1], UI_OBJ_FLAG_HIDDEN);
    ui_group_focus_next(group);
    EXPECT_EQ(ui_group_get_focused(group), rows[2]);
}

TEST_F(FocusTest, FocusAndEditedStatesAreMirroredToChildren) {
    EXPECT_TRUE(ui_obj_has_state(kids[0], UI_STATE_FOCUSED));
    ui_group_focus_next(group);
    EXPECT_FALSE(ui_obj_has_state(rows[0], UI_STATE_FOCUSED));
    EXPECT_FALSE(ui_obj_has_state(kids[0], UI_STATE_FOCUSED));
    EXPECT_TRUE(ui_obj_has_state(kids[1], UI_STATE_FOCUSED));
    ui_group_set_editing(group, true);
    EXPECT_TRUE(ui_obj_has_state(kids[1], UI_STATE_EDITED));
    ui_group_focus_next(group);  // moving the focus ends editing
    EXPECT_FALSE(ui_group_get_editing(group));
    EXPECT_FALSE(ui_obj_has_state(kids[1], UI_STATE_EDITED));
    // a child without the mirror flag on its parent keeps its own state
    ui_obj_remove_flag(rows[3], UI_OBJ_FLAG_STATE_TO_CHILDREN);
    ui_group_focus_next(group);
    EXPECT_TRUE(ui_obj_has_state(rows[3], UI_STATE_FOCUSED));
    EXPECT_FALSE(ui_obj_has_state(kids[3], UI_STATE_FOCUSED));
}

TEST_F(FocusTest, DeletingTheFocusedObjectMovesTheFocus) {
    ui_group_focus_obj(rows[2]);
    // Deleting the focused row drops the count from 6 to 5 and passes the focus to the next row,
    // rows[3].
    ui_obj_delete(rows[2]);
    EXPECT_EQ(ui_group_get_obj_count(group), 5u);
    EXPECT_EQ(ui_group_get_focused(group), rows[3]);
}

TEST_F(FocusTest, FocusScrollsTheChildIntoView) {
    ui_group_focus_obj(rows[4]);  // rows at 0..59, view 40 high
    // rows[4] spans 40..49 and the view shows 0..39, so scrolling by 10 brings its bottom edge to
    // the bottom of the view.
    EXPECT_EQ(ui_obj_get_scroll_y(list), 10);
    ui_group_focus_obj(rows[0]);
    EXPECT_EQ(ui_obj_get_scroll_y(list), 0);
}

// Row r is centred at r * 10 + 5 and the view's centre is 20, so the scroll is r * 10 - 15,
// clamped to 0..20. Row 2 gives 5 and row 3 gives 15. Row 5 gives 35, clamped to 20, and row 1
// gives -5, clamped to 0.
TEST_F(FocusTest, SnapCentresTheFocusedChildWithinBounds) {
    ui_obj_add_flag(list, UI_OBJ_FLAG_SNAP_CENTER);
    struct {
        int row;
        int32_t scroll;
    } cases[] = {{0, 0}, {2, 5}, {3, 15}, {5, 20}, {1, 0}};
    for (auto c : cases) {
        ui_group_focus_obj(rows[c.row]);
        EXPECT_EQ(ui_obj_get_scroll_y(list), c.scroll) << "row " << c.row;
    }
}

TEST_F(FocusTest, BoundedScrollStopsAtTheContent) {
    // 60 px of content in a 40 px view allow a scroll of 0..20. The steps go 5, then 105 clamped
    // to 20, then 17, then -83 clamped to 0.
    struct {
        int32_t dy, expect;
    } steps[] = {{5, 5}, {100, 20}, {-3, 17}, {-100, 0}};
    for (auto s : steps) {
        ui_obj_scroll_by_bounded(list, 0, s.dy, false);
        EXPECT_EQ(ui_obj_get_scroll_y(list), s.expect);
    }
    EXPECT_EQ(ui_obj_get_scroll_bottom(list), 20);
    ui_obj_scroll_by(list, 0, 30, false);  // unbounded
    EXPECT_EQ(ui_obj_get_scroll_y(list), 30);
    // The unbounded scroll reaches 30, past the bottom. rows[3] sits at 30 in the content, so its
    // reported y is 30 - 30 = 0.
    EXPECT_EQ(ui_obj_get_y(rows[3]), 0);
}

// An animated scroll does not move until timers run. After 100 ms it is between the ends, and
// after 300 ms in total it has reached 20.
TEST_F(FocusTest, AnimatedScrollReachesTheTarget) {
    ui_obj_remove_flag(list, UI_OBJ_FLAG_SCROLL_ANIM_OFF);
    ui_obj_scroll_by_bounded(list, 0, 20, true);
    EXPECT_EQ(ui_obj_get_scroll_y(list), 0);
    run_for(100, 4);
    int32_t mid = ui_obj_get_scroll_y(list);
    EXPECT_GT(mid, 0);
    EXPECT_LT(mid, 20);
    run_for(200, 4);
    EXPECT_EQ(ui_obj_get_scroll_y(list), 20);
}

}  // namespace
