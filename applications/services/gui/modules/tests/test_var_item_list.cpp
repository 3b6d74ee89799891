// var_item_list: value texts, key-driven editing (steps, limits, Back), values from outside
// (clamped or refused), the fatal checks, and the look on both displays.
#include <string>
#include <vector>

#include "gui/modules/var_item_list.h"
#include "support/module_fixture.h"

namespace {

// Collects, in order, every value the change callback sees across both items.
struct Changes {
    std::vector<int32_t> values;
};

// The value is read when the callback runs, so each entry is the item's value after the change.
void on_change(VarItem* item, void* context) {
    static_cast<Changes*>(context)->values.push_back(var_item_get_value(item));
}

using VarItemTest = ModuleTest;

TEST_F(VarItemTest, ValueTexts) {
    VarItemList* list = var_item_list_alloc(root(GuiDisplayIdBack));
    const char* const levels[] = {"Low", "Mid", "High"};
    const VarItemKeyValue volumes[] = {{"Quiet", 10}, {"Loud", 80}};
    // A null suffix gives the bare number, as in "-5"; a suffix is appended after a space, as in
    // "0 %".
    VarItem* plain = var_item_list_add_spinbox(list, "Plain", nullptr, -5, 50, 5, nullptr, nullptr);
    VarItem* percent = var_item_list_add_spinbox(list, "Level", "%", 0, 100, 10, nullptr, nullptr);
    // The table shows the timebox text rules: under 60 it is "N m", whole hours are "N h", and
    // anything else is "h:mm", so 90 gives "1:30" and 135 gives "2:15".
    VarItem* time = var_item_list_add_timebox(list, "Work", 0, 600, 15, nullptr, nullptr);
    VarItem* choice =
        var_item_list_add_selector(list, "Mode", nullptr, levels, 3, nullptr, nullptr);
    VarItem* suffixed =
        var_item_list_add_selector(list, "Fan", "speed", levels, 3, nullptr, nullptr);
    VarItem* keyed =
        var_item_list_add_selector_key_value(list, "Volume", nullptr, volumes, 2, nullptr, nullptr);
    VarItem* toggle = var_item_list_add_switch(list, "Sound", nullptr, nullptr);

    struct Case {
        VarItem* item;
        int32_t value;
        const char* text;
    } cases[] = {
        {plain, -5, "-5"},   {plain, 35, "35"},          {percent, 0, "0 %"}, {percent, 70, "70 %"},
        {time, 0, "0 m"},    {time, 45, "45 m"},         {time, 60, "1 h"},   {time, 90, "1:30"},
        {time, 120, "2 h"},  {time, 135, "2:15"},        {time, 600, "10 h"}, {choice, 0, "Low"},
        {choice, 2, "High"}, {suffixed, 1, "Mid speed"}, {keyed, 1, "Loud"},  {toggle, 0, "Off"},
        {toggle, 1, "On"},
    };
    // Each case sets the value, checks it reads back unchanged, then checks the text, and the text
    // is streamed on failure.
    for (const Case& c : cases) {
        var_item_set_value(c.item, c.value);
        EXPECT_EQ(var_item_get_value(c.item), c.value);
        EXPECT_STREQ(var_item_get_value_text(c.item), c.text) << c.text;
    }
    // Infinity flags replace the text at the limits only.
    var_item_set_flags(time, VAR_ITEM_FLAG_INFINITY_AT_MIN | VAR_ITEM_FLAG_INFINITY_AT_MAX);
    var_item_set_value(time, 0);
    // With both flags set, the minimum 0 and the maximum 600 both show "∞", while 30 in between
    // shows its normal text.
    EXPECT_STREQ(var_item_get_value_text(time), "∞");
    var_item_set_value(time, 600);
    EXPECT_STREQ(var_item_get_value_text(time), "∞");
    var_item_set_value(time, 30);
    EXPECT_STREQ(var_item_get_value_text(time), "30 m");
    // Only the maximum flag is set here, so the minimum 0 keeps its "0 %" text.
    var_item_set_flags(percent, VAR_ITEM_FLAG_INFINITY_AT_MAX);
    var_item_set_value(percent, 0);
    EXPECT_STREQ(var_item_get_value_text(percent), "0 %");
    // Key-value pairs choose by value.
    var_item_set_value_key_value(keyed, volumes, 10);
    // Value 10 belongs to the pair at index 0, and the item stores that index, not 10.
    EXPECT_EQ(var_item_get_value(keyed), 0);
}

// consumed is the expected return of widget_input for this press.
struct Press {
    InputKey key;
    bool consumed;
};

// Sample rows: Up while not editing moves focus from item 0 to item 1. In down_to_the_minimum 20
// becomes 10 and then 0, and a third Down at 0 changes nothing and fires no callback. Back while
// editing ends editing and reports the unchanged value 10 a second time. In
// editing_keeps_the_focus, Ok ends editing and the next Up moves focus to the switch, whose value
// is 0.
struct EditCase {
    const char* name;
    std::vector<Press> presses;
    uint32_t focused;  // the item whose value is then read
    bool editing;
    int32_t value;
    std::vector<int32_t> changes;  // values seen by the change callback
};

// The list: item 0 a spinbox 0..30 step 10 (starting at 20), item 1 a switch.
const EditCase EDIT_CASES[] = {
    {"up_moves_focus_when_not_editing", {{InputKeyUp, true}}, 1, false, 0, {}},
    {"ok_starts_editing", {{InputKeyOk, true}}, 0, true, 20, {}},
    {"start_starts_editing", {{InputKeyStart, true}}, 0, true, 20, {}},
    {"up_adds_a_step", {{InputKeyOk, true}, {InputKeyUp, true}}, 0, true, 30, {30}},
    {"up_at_the_maximum_changes_nothing",
     {{InputKeyOk, true}, {InputKeyUp, true}, {InputKeyUp, true}},
     0,
     true,
     30,
     {30}},
    {"down_to_the_minimum",
     {{InputKeyOk, true}, {InputKeyDown, true}, {InputKeyDown, true}, {InputKeyDown, true}},
     0,
     true,
     0,
     {10, 0}},
    {"ok_ends_editing",
     {{InputKeyOk, true}, {InputKeyDown, true}, {InputKeyOk, true}},
     0,
     false,
     10,
     {10}},
    {"back_ends_editing_and_reports_again",
     {{InputKeyOk, true}, {InputKeyDown, true}, {InputKeyBack, true}},
     0,
     false,
     10,
     {10, 10}},
    {"back_when_not_editing_falls_through", {{InputKeyBack, false}}, 0, false, 20, {}},
    {"left_right_fall_through",
     {{InputKeyLeft, false}, {InputKeyOk, true}, {InputKeyRight, false}, {InputKeyLeft, false}},
     0,
     true,
     20,
     {}},
    {"editing_keeps_the_focus",
     {{InputKeyOk, true}, {InputKeyUp, true}, {InputKeyOk, true}, {InputKeyUp, true}},
     1,
     false,
     0,
     {30}},
    {"switch_turns_on",
     {{InputKeyUp, true}, {InputKeyOk, true}, {InputKeyUp, true}, {InputKeyUp, true}},
     1,
     true,
     1,
     {1}},
};

// Combines the module fixture with a parameter so each EditCase row runs with its own displays.
class VarItemEditing : public ModuleTest, public testing::WithParamInterface<EditCase> {};

TEST_P(VarItemEditing, KeysEditValues) {
    const EditCase& c = GetParam();
    Changes changes;
    VarItemList* list = var_item_list_alloc(root(GuiDisplayIdBack));
    VarItem* items[2] = {
        var_item_list_add_spinbox(list, "Level", nullptr, 0, 30, 10, on_change, &changes),
        var_item_list_add_switch(list, "Sound", on_change, &changes),
    };
    // Starting at 20 leaves one step of room above the maximum 30 and two below it.
    var_item_set_value(items[0], 20);
    for (size_t i = 0; i < c.presses.size(); i++) {
        InputEvent event{c.presses[i].key, InputTypeShort, 0, uint32_t(i)};
        // Each press is checked on its own, and the failure message names its index.
        EXPECT_EQ(widget_input(var_item_list_get_base(list), &event), c.presses[i].consumed)
            << "press " << i;
    }
    EXPECT_EQ(var_item_list_is_editing(list), c.editing);
    // The focused row is found as the base's child at the item's index, so rows are expected to be
    // children in insertion order.
    EXPECT_TRUE(ui_obj_has_state(ui_obj_get_child(var_item_list_get_base(list), int32_t(c.focused)),
                                 UI_STATE_FOCUSED));
    EXPECT_EQ(var_item_get_value(items[c.focused]), c.value);
    EXPECT_EQ(changes.values, c.changes);
}

INSTANTIATE_TEST_SUITE_P(Table, VarItemEditing, testing::ValuesIn(EDIT_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(VarItemTest, OnlyShortPressesEdit) {
    VarItemList* list = var_item_list_alloc(root(GuiDisplayIdBack));
    VarItem* item = var_item_list_add_spinbox(list, "Level", nullptr, 0, 30, 10, nullptr, nullptr);
    // Every non-short type returns false and neither starts editing nor changes the value.
    for (InputType type : {InputTypePress, InputTypeRelease, InputTypeLong, InputTypeRepeat}) {
        InputEvent event{InputKeyOk, type, 0, 0};
        EXPECT_FALSE(widget_input(var_item_list_get_base(list), &event));
    }
    EXPECT_FALSE(var_item_list_is_editing(list));
    EXPECT_EQ(var_item_get_value(item), 0);
}

TEST_F(VarItemTest, TimeboxStepsFromItsMinimum) {
    // Keys step from the minimum even when it is not a multiple of the step.
    VarItemList* list = var_item_list_alloc(root(GuiDisplayIdBack));
    VarItem* item = var_item_list_add_timebox(list, "Rest", 5, 125, 30, nullptr, nullptr);
    // Ok enters editing, then each Up adds one step.
    InputEvent ok{InputKeyOk, InputTypeShort, 0, 0};
    InputEvent up{InputKeyUp, InputTypeShort, 0, 1};
    widget_input(var_item_list_get_base(list), &ok);
    std::vector<std::string> texts;
    for (int i = 0; i < 5; i++) {
        widget_input(var_item_list_get_base(list), &up);
        texts.push_back(var_item_get_value_text(item));
    }
    // Values from the minimum 5 in steps of 30 run 35, 65, 95 and 125; 125 is the maximum, so the
    // fifth Up stays at "2:05".
    EXPECT_EQ(texts, (std::vector<std::string>{"35 m", "1:05", "1:35", "2:05", "2:05"}));
}

TEST_F(VarItemTest, ValuesFromOutsideAreClampedOrRefused) {
    VarItemList* list = var_item_list_alloc(root(GuiDisplayIdBack));
    VarItem* item = var_item_list_add_spinbox(list, "Level", nullptr, 10, 50, 10, nullptr, nullptr);
    struct Case {
        int32_t value;
        VarItemValueStatus status;
        int32_t after;
    } cases[] = {
        {30, VarItemValueOk, 30},
        {35, VarItemValueRefused, 30},
        {70, VarItemValueClamped, 50},
        {-1000, VarItemValueClamped, 10},
        {INT32_MAX, VarItemValueClamped, 50},
    };
    // Per the cases: 35 is not on the 10-step grid from 10, so it is refused and 30 stays; 70,
    // -1000 and INT32_MAX fall outside 10..50 and are clamped to the nearer limit.
    for (const Case& c : cases) {
        EXPECT_EQ(var_item_set_value_checked(item, c.value), c.status) << c.value;
        EXPECT_EQ(var_item_get_value(item), c.after) << c.value;
    }
    const VarItemKeyValue pairs[] = {{"A", 7}, {"B", 9}, {"C", 9}};
    VarItem* keyed =
        var_item_list_add_selector_key_value(list, "Pick", nullptr, pairs, 3, nullptr, nullptr);
    // Value 9 matches both "B" (index 1) and "C" (index 2).
    EXPECT_EQ(var_item_set_value_key_value_checked(keyed, pairs, 9), VarItemValueOk);
    EXPECT_EQ(var_item_get_value(keyed), 1);  // the first match
    // 8 matches no pair, so the value is refused and index 1 is kept.
    EXPECT_EQ(var_item_set_value_key_value_checked(keyed, pairs, 8), VarItemValueRefused);
    EXPECT_EQ(var_item_get_value(keyed), 1);
}

TEST_F(VarItemTest, ArrowsFollowTheFontAndTheLimits) {
    struct Case {
        GuiDisplayId display;
        const char* left;
        const char* right;
    } cases[] = {{GuiDisplayIdFront, "◃", "▹"}, {GuiDisplayIdBack, "<", ">"}};
    for (const Case& c : cases) {
        VarItemList* list = var_item_list_alloc(root(c.display));
        VarItem* item = var_item_list_add_spinbox(list, "L", nullptr, 0, 2, 1, nullptr, nullptr);
        ui_obj* row = ui_obj_get_child(var_item_list_get_base(list), 0);
        // The row's third child holds the editor, whose children 0 and 2 are the left and right
        // arrows.
        ui_obj* editor = ui_obj_get_child(row, 2);
        ui_obj* left = ui_obj_get_child(editor, 0);
        ui_obj* right = ui_obj_get_child(editor, 2);
        EXPECT_STREQ(ui_label_get_text(left), c.left);
        EXPECT_STREQ(ui_label_get_text(right), c.right);
        const struct {
            int32_t value;
            bool left_disabled, right_disabled;
        } states[] = {{0, true, false}, {1, false, false}, {2, false, true}};
        // For the range 0..2 step 1, the left arrow is disabled only at 0 and the right arrow only
        // at 2.
        for (const auto& s : states) {
            var_item_set_value(item, s.value);
            EXPECT_EQ(ui_obj_has_state(left, UI_STATE_DISABLED), s.left_disabled) << s.value;
            EXPECT_EQ(ui_obj_has_state(right, UI_STATE_DISABLED), s.right_disabled) << s.value;
        }
        var_item_list_free(list);
    }
}

// Both lists stay alive so that both displays still show them when the images are compared at the
// end.
TEST_F(VarItemTest, GoldenVarItemList) {
    const char* const modes[] = {"Classic", "Interval"};
    for (GuiDisplayId id : {GuiDisplayIdFront, GuiDisplayIdBack}) {
        VarItemList* list = var_item_list_alloc(root(id));
        var_item_list_add_selector(list, "Mode", nullptr, modes, 2, nullptr, nullptr);
        VarItem* work = var_item_list_add_timebox(list, "Work", 5, 120, 5, nullptr, nullptr);
        // 90 lies on the 5-minute grid from 5, so it is accepted and shows as "1:30".
        var_item_set_value(work, 90);
        var_item_list_add_switch(list, "Sound", nullptr, nullptr);
        InputEvent up{InputKeyUp, InputTypeShort, 0, 0};
        InputEvent ok{InputKeyOk, InputTypeShort, 0, 1};
        // Up moves focus from "Mode" to "Work", and Ok then starts editing it.
        widget_input(var_item_list_get_base(list), &up);
        widget_input(var_item_list_get_base(list), &ok);  // editing "Work"
    }
    // Each display's pixels are compared against a stored reference image under the given name.
    expect_module_golden(display(GuiDisplayIdFront), "var_item_list_front");
    expect_module_golden(display(GuiDisplayIdBack), "var_item_list_back");
}

// Hiding and showing rows. The list has four switches A, B, C, D; each step is a short key
// ("up", "down", "ok") or hides ("-B") or shows ("+B") an item.
struct HideCase {
    const char* name;
    std::vector<std::string> steps;
    // The letter of the row expected to hold focus at the end.
    char focused;
    bool editing;
    std::string shown;  // the items shown at the end
};

// Up moves toward later rows and skips hidden ones. Hiding the focused row moves focus to the next
// shown row, or back to the previous one when none follows, as with D moving to C. Hiding the
// edited row also ends editing.
const HideCase HIDE_CASES[] = {
    {"up_passes_over_a_hidden_row", {"-B", "up"}, 'C', false, "ACD"},
    {"down_passes_over_a_hidden_row", {"-B", "up", "down"}, 'A', false, "ACD"},
    {"up_passes_over_several", {"-B", "-C", "up"}, 'D', false, "AD"},
    {"focus_stays_on_the_last_shown_row", {"-D", "up", "up", "up", "up"}, 'C', false, "ABC"},
    {"hiding_the_focused_row_moves_on", {"up", "-B"}, 'C', false, "ACD"},
    {"hiding_the_first_row_moves_on", {"-A", "down"}, 'B', false, "BCD"},
    {"hiding_the_focused_last_row_moves_back", {"up", "up", "up", "-D"}, 'C', false, "ABC"},
    {"hiding_the_edited_row_ends_editing", {"ok", "-A", "up"}, 'C', false, "BCD"},
    {"hiding_another_row_keeps_editing", {"ok", "-C"}, 'A', true, "ABD"},
    {"shown_again_is_reachable", {"-B", "+B", "up"}, 'B', false, "ABCD"},
    {"all_hidden_then_one_shown", {"-A", "-B", "-C", "-D", "+C"}, 'C', false, "C"},
    {"nothing_to_edit_when_all_hidden", {"-A", "-B", "-C", "-D", "ok"}, 'D', false, ""},
    {"hiding_twice_changes_nothing", {"up", "-C", "-C", "up"}, 'D', false, "ABD"},
};

class VarItemHiding : public ModuleTest, public testing::WithParamInterface<HideCase> {};

TEST_P(VarItemHiding, FocusStaysOnShownRows) {
    const HideCase& c = GetParam();
    VarItemList* list = var_item_list_alloc(root(GuiDisplayIdBack));
    VarItem* items[4];
    for (int i = 0; i < 4; i++) {
        items[i] =
            var_item_list_add_switch(list, std::string(1, char('A' + i)).c_str(), nullptr, nullptr);
    }
    // The serial advances only on key steps, so every key event gets a distinct value.
    uint32_t serial = 0;
    for (const std::string& step : c.steps) {
        if (step[0] == '-' || step[0] == '+') {
            // The second character selects the item by letter: '+' shows it and '-' hides it.
            var_item_set_visible(items[step[1] - 'A'], step[0] == '+');
            continue;
        }
        // Any step other than "up" or "down" is sent as Ok.
        const InputKey key = step == "up" ? InputKeyUp : step == "down" ? InputKeyDown : InputKeyOk;
        InputEvent event{key, InputTypeShort, 0, serial++};
        // Every key step is expected to be consumed, even Ok when all rows are hidden and nothing
        // starts editing.
        EXPECT_TRUE(widget_input(var_item_list_get_base(list), &event)) << step;
    }
    std::string shown;
    for (int i = 0; i < 4; i++) {
        if (var_item_is_visible(items[i])) shown += char('A' + i);
    }
    EXPECT_EQ(shown, c.shown);
    // The child index comes from the letter, so hidden rows still occupy their child slots.
    ui_obj* focused = ui_obj_get_child(var_item_list_get_base(list), c.focused - 'A');
    EXPECT_TRUE(ui_obj_has_state(focused, UI_STATE_FOCUSED)) << c.focused;
    EXPECT_EQ(var_item_list_is_editing(list), c.editing);
}

INSTANTIATE_TEST_SUITE_P(Table, VarItemHiding, testing::ValuesIn(HIDE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(VarItemTest, HiddenRowsTakeNoRoom) {
    VarItemList* list = var_item_list_alloc(root(GuiDisplayIdBack));
    var_item_list_add_switch(list, "A", nullptr, nullptr);
    VarItem* b = var_item_list_add_switch(list, "B", nullptr, nullptr);
    var_item_list_add_switch(list, "C", nullptr, nullptr);
    auto row_y = [&](int32_t i) {
        return ui_obj_get_y(ui_obj_get_child(var_item_list_get_base(list), i));
    };
    const int32_t b_y = row_y(1);
    ASSERT_GT(row_y(2), b_y);
    var_item_set_visible(b, false);
    // Here B's row is hidden, so C's y must land exactly where B's was.
    EXPECT_EQ(row_y(2), b_y);  // C moved up into B's place
    render(GuiDisplayIdBack);
    // Counts lit pixels after rendering, so showing B again must light more.
    const uint32_t lit_without_b = lit_pixels(display(GuiDisplayIdBack));
    var_item_set_visible(b, true);
    // The row pitch is B's y minus A's y, so C returns one pitch below B; with A at 0 and B at 20,
    // C is back at 40.
    EXPECT_EQ(row_y(2), b_y + (b_y - row_y(0)));
    render(GuiDisplayIdBack);
    EXPECT_GT(lit_pixels(display(GuiDisplayIdBack)), lit_without_b);
    // A value set while hidden is there when shown again.
    var_item_set_visible(b, false);
    // The value is set while B is hidden and must read "On" once the row is shown.
    var_item_set_value(b, 1);
    var_item_set_visible(b, true);
    EXPECT_STREQ(var_item_get_value_text(b), "On");
}

struct CrashCase {
    const char* name;
    void (*action)(VarItemList* list);
};

class VarItemCrash : public ModuleTest, public testing::WithParamInterface<CrashCase> {};

TEST_P(VarItemCrash, Crashes) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The list is created before EXPECT_EXIT, and the action then runs on it in the child.
    VarItemList* list = var_item_list_alloc(root(GuiDisplayIdBack));
    EXPECT_EXIT(GetParam().action(list), testing::ExitedWithCode(3), "mirt_check failed");
}

// Only keys 1 and 2 exist, so looking up 3 finds no pair.
const VarItemKeyValue CRASH_PAIRS[] = {{"A", 1}, {"B", 2}};

// Each action breaks one rule: a maximum of 4 below a minimum of 5; a range of 0..100 that is not
// a whole number of 15-minute steps; a null label; a switch value of 2 above its range; 15 off the
// 10-step grid; and key 3 with no pair.
const CrashCase CRASH_CASES[] = {
    {"max_below_min",
     [](VarItemList* l) { var_item_list_add_spinbox(l, "x", nullptr, 5, 4, 1, nullptr, nullptr); }},
    {"range_not_whole_steps",
     [](VarItemList* l) { var_item_list_add_timebox(l, "x", 0, 100, 15, nullptr, nullptr); }},
    {"null_label", [](VarItemList* l) { var_item_list_add_switch(l, nullptr, nullptr, nullptr); }},
    {"value_above_range",
     [](VarItemList* l) {
         var_item_set_value(var_item_list_add_switch(l, "x", nullptr, nullptr), 2);
     }},
    {"value_off_step",
     [](VarItemList* l) {
         // Unlike var_item_set_value_checked, which refuses an off-grid value, plain
         // var_item_set_value treats it as fatal.
         var_item_set_value(var_item_list_add_spinbox(l, "x", nullptr, 0, 30, 10, nullptr, nullptr),
                            15);
     }},
    {"key_value_without_match",
     [](VarItemList* l) {
         VarItem* item = var_item_list_add_selector_key_value(l, "x", nullptr, CRASH_PAIRS, 2,
                                                              nullptr, nullptr);
         var_item_set_value_key_value(item, CRASH_PAIRS, 3);
     }},
};

INSTANTIATE_TEST_SUITE_P(Table, VarItemCrash, testing::ValuesIn(CRASH_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(VarItemTest, AnyStepAcceptsEveryValue) {
    VarItemList* list = var_item_list_alloc(root(GuiDisplayIdBack));
    // With step -1 the test expects any value in 0..7 to be accepted and Down to move by one,
    // taking 7 to 6.
    VarItem* item = var_item_list_add_spinbox(list, "Any", nullptr, 0, 7, -1, nullptr, nullptr);
    var_item_set_value(item, 7);
    EXPECT_EQ(var_item_get_value(item), 7);
    InputEvent ok{InputKeyOk, InputTypeShort, 0, 0};
    InputEvent down{InputKeyDown, InputTypeShort, 0, 1};
    widget_input(var_item_list_get_base(list), &ok);
    widget_input(var_item_list_get_base(list), &down);
    EXPECT_EQ(var_item_get_value(item), 6);
}

}  // namespace
