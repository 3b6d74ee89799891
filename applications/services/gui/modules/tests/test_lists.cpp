// menu and submenu: key-driven focus and callbacks, the fatal checks, and how they look on both
// displays (golden images).
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "gui/modules/menu.h"
#include "gui/modules/submenu.h"
#include "support/module_fixture.h"

namespace {

// Collects the index each item callback receives, in the order the callbacks ran.
struct Calls {
    std::vector<uint32_t> indexes;
};

// Item callback: the context is the Calls, and index is the value given to add_item (10, 11 or
// 12), not the row position.
void record(void* context, uint32_t index) {
    static_cast<Calls*>(context)->indexes.push_back(index);
}

// A 6 x 6 white RGB888 icon in the toolkit's .bin format, written to /tmp once per process and
// removed at its end.
struct IconFile {
    // The process id in the name keeps test processes running at the same time from sharing one
    // file.
    std::string path = "/tmp/dravik-list-icon-" + std::to_string(getpid()) + ".bin";
    // Writes the 12-byte header, then 6 rows of 18 bytes (6 pixels of 3 bytes each), all 0xFF.
    IconFile() {
        FILE* f = fopen(path.c_str(), "wb");
        const uint8_t header[12] = {0x19, 0x0F, 0, 0, 6, 0, 6, 0, 18, 0, 0, 0};
        fwrite(header, 1, sizeof(header), f);
        std::vector<uint8_t> pixels(6 * 18, 0xFF);
        fwrite(pixels.data(), 1, pixels.size(), f);
        fclose(f);
    }
    // Runs when the function-local static is destroyed at process exit.
    ~IconFile() { unlink(path.c_str()); }
};

// The function-local static writes the file on the first call only; every later call returns the
// same path.
std::string icon_path() {
    static const IconFile icon;
    return icon.path;
}

// One list under test, behind the calls both list kinds share.
struct ListUnderTest {
    Widget* base;
    // selected and select take the widget base and hide which list kind sits behind it.
    uint32_t (*selected)(Widget*);
    void (*select)(Widget*, uint32_t);
};

ListUnderTest make_menu(Widget* parent, Calls* calls) {
    Menu* menu = menu_alloc(parent);
    const std::string icon = icon_path();
    // The callback indexes 10 to 12 differ from the positions 0 to 2, so a test can tell the
    // item's value from its row. The subtitles cover null, "On" and an empty string.
    menu_add_item(menu, "Timer", nullptr, icon.c_str(), 10, record, calls);
    menu_add_item(menu, "Sound", "On", icon.c_str(), 11, record, calls);
    menu_add_item(menu, "About", "", icon.c_str(), 12, record, calls);
    // Captureless lambdas convert to plain function pointers, which lets both list kinds fill the
    // same ListUnderTest.
    return {
        menu_get_base(menu),
        [](Widget* w) { return menu_get_selected_item_index(reinterpret_cast<Menu*>(w)); },
        [](Widget* w, uint32_t i) { menu_set_selected_item_index(reinterpret_cast<Menu*>(w), i); }};
}

ListUnderTest make_submenu(Widget* parent, Calls* calls) {
    Submenu* submenu = submenu_alloc(parent);
    // Submenu items take no icon; the indexes match the menu's so both kinds share NAV_CASES.
    submenu_add_item(submenu, "Bluetooth", 10, record, calls);
    submenu_add_item(submenu, "Brightness", 11, record, calls);
    submenu_add_item(submenu, "Firmware update", 12, record, calls);
    return {
        submenu_get_base(submenu),
        [](Widget* w) { return submenu_get_selected_item_index(reinterpret_cast<Submenu*>(w)); },
        [](Widget* w, uint32_t i) {
            submenu_set_selected_item_index(reinterpret_cast<Submenu*>(w), i);
        }};
}

// consumed is what widget_input must return for this press.
struct Press {
    InputKey key;
    InputType type;
    bool consumed;
};

// selected is the focused position expected after all presses; calls is the expected sequence of
// callback indexes.
struct NavCase {
    const char* name;
    std::vector<Press> presses;
    uint32_t selected;
    std::vector<uint32_t> calls;
};

// Up moves focus to the next row and Down moves back, with no wrapping at either end. Ok and Start
// call the focused row: position 1 gives 11. Back, Left and Right, and any press type other than
// short, are not consumed.
const NavCase NAV_CASES[] = {
    {"up_moves_to_next", {{InputKeyUp, InputTypeShort, true}}, 1, {}},
    {"no_wrap_at_the_end",
     {{InputKeyUp, InputTypeShort, true},
      {InputKeyUp, InputTypeShort, true},
      {InputKeyUp, InputTypeShort, true}},
     2,
     {}},
    {"down_at_the_first_stays", {{InputKeyDown, InputTypeShort, true}}, 0, {}},
    {"down_moves_back",
     {{InputKeyUp, InputTypeShort, true},
      {InputKeyUp, InputTypeShort, true},
      {InputKeyDown, InputTypeShort, true}},
     1,
     {}},
    {"ok_calls_the_focused_row",
     {{InputKeyUp, InputTypeShort, true}, {InputKeyOk, InputTypeShort, true}},
     1,
     {11}},
    {"start_calls_too", {{InputKeyStart, InputTypeShort, true}}, 0, {10}},
    {"back_is_left_to_others", {{InputKeyBack, InputTypeShort, false}}, 0, {}},
    {"left_right_are_left_to_others",
     {{InputKeyLeft, InputTypeShort, false}, {InputKeyRight, InputTypeShort, false}},
     0,
     {}},
    {"only_short_presses",
     {{InputKeyUp, InputTypePress, false},
      {InputKeyUp, InputTypeLong, false},
      {InputKeyOk, InputTypeRepeat, false},
      {InputKeyOk, InputTypeRelease, false}},
     0,
     {}},
};

struct ListKind {
    const char* name;
    ListUnderTest (*make)(Widget*, Calls*);
};

// Parameterised over (list kind, case) pairs; Combine below yields 2 kinds x 9 cases = 18 tests.
class ListNavigation : public ModuleTest,
                       public testing::WithParamInterface<std::tuple<ListKind, NavCase>> {};

TEST_P(ListNavigation, KeysMoveFocusAndCall) {
    const auto& [kind, c] = GetParam();
    Calls calls;
    ListUnderTest list = kind.make(root(GuiDisplayIdBack), &calls);
    for (size_t i = 0; i < c.presses.size(); i++) {
        InputEvent event{c.presses[i].key, c.presses[i].type, 0, uint32_t(i)};
        // Every press is checked on its own, so the failure names the press that was wrongly
        // consumed or passed on.
        EXPECT_EQ(widget_input(list.base, &event), c.presses[i].consumed) << "press " << i;
    }
    EXPECT_EQ(list.selected(list.base), c.selected);
    EXPECT_EQ(calls.indexes, c.calls);
}

const ListKind KINDS[] = {{"menu", make_menu}, {"submenu", make_submenu}};

// The name generator gives names such as menu_up_moves_to_next; gtest accepts only letters, digits
// and underscores, which these names keep to.
INSTANTIATE_TEST_SUITE_P(Table, ListNavigation,
                         testing::Combine(testing::ValuesIn(KINDS), testing::ValuesIn(NAV_CASES)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).name;
                         });

using ListTest = ModuleTest;

// select takes a position. Ok on position 2 then calls item 12 for each kind, and the shared Calls
// ends with 12 twice.
TEST_F(ListTest, SetSelectedFocusesByPosition) {
    Calls calls;
    for (auto make : {make_menu, make_submenu}) {
        ListUnderTest list = make(root(GuiDisplayIdFront), &calls);
        list.select(list.base, 2);
        EXPECT_EQ(list.selected(list.base), 2u);
        InputEvent ok{InputKeyOk, InputTypeShort, 0, 0};
        widget_input(list.base, &ok);
        // Each list is freed before the next one is built on the same front root.
        widget_free(list.base);
    }
    EXPECT_EQ(calls.indexes, (std::vector<uint32_t>{12, 12}));
}

TEST_F(ListTest, GoldenMenu) {
    Calls calls;
    ListUnderTest front = make_menu(root(GuiDisplayIdFront), &calls);
    front.select(front.base, 1);
    expect_module_golden(display(GuiDisplayIdFront), "menu_front");
    ListUnderTest back = make_menu(root(GuiDisplayIdBack), &calls);
    back.select(back.base, 1);
    expect_module_golden(display(GuiDisplayIdBack), "menu_back");
}

TEST_F(ListTest, GoldenSubmenu) {
    Calls calls;
    ListUnderTest front = make_submenu(root(GuiDisplayIdFront), &calls);
    front.select(front.base, 1);
    expect_module_golden(display(GuiDisplayIdFront), "submenu_front");
    ListUnderTest back = make_submenu(root(GuiDisplayIdBack), &calls);
    // The back submenu focuses the last row, unlike the others, which focus row 1.
    back.select(back.base, 2);
    expect_module_golden(display(GuiDisplayIdBack), "submenu_back");
}

struct CrashCase {
    const char* name;
    void (*action)(Widget* parent);
};

class ListCrash : public ModuleTest, public testing::WithParamInterface<CrashCase> {};

TEST_P(ListCrash, Crashes) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Widget* parent = root(GuiDisplayIdBack);
    // Stricter than EXPECT_DEATH: the child must exit with code 3, and stderr must match
    // "mirt_check failed".
    EXPECT_EXIT(GetParam().action(parent), testing::ExitedWithCode(3), "mirt_check failed");
}

const CrashCase CRASH_CASES[] = {
    {"menu_null_parent", [](Widget*) { menu_alloc(nullptr); }},
    {"menu_null_label",
     [](Widget* p) {
         // The label is null while the icon path is non-null, so the abort comes from the label
         // check.
         menu_add_item(menu_alloc(p), nullptr, nullptr, "/x.bin", 0, nullptr, nullptr);
     }},
    {"menu_null_icon",
     [](Widget* p) { menu_add_item(menu_alloc(p), "A", nullptr, nullptr, 0, nullptr, nullptr); }},
    {"menu_select_past_the_end",
     [](Widget* p) {
         Menu* menu = menu_alloc(p);
         menu_add_item(menu, "A", nullptr, "/missing.bin", 0, nullptr, nullptr);
         // The menu holds one item, so position 1 is past the end.
         menu_set_selected_item_index(menu, 1);
     }},
    {"submenu_null_label",
     [](Widget* p) { submenu_add_item(submenu_alloc(p), nullptr, 0, nullptr, nullptr); }},
    {"submenu_select_past_the_end",
     [](Widget* p) { submenu_set_selected_item_index(submenu_alloc(p), 0); }},
};

INSTANTIATE_TEST_SUITE_P(Table, ListCrash, testing::ValuesIn(CRASH_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
