// The widget base: the four-step input dispatch, the GUI's routing of events to the widgets of
// a layer, the shared types, and the fatal checks on bad arguments.
#include <string>
#include <vector>

#include "gui/gui_i.h"
#include "support/module_fixture.h"

namespace {

// Names of the widgets whose feed callbacks ran, in call order; each fixture's SetUp empties it
// and the tests compare it with the expected visiting order.
std::vector<std::string> g_seen;

// Records which widget saw the event (by its user data) and consumes it when asked to.
template <bool Consume>
bool feed(Widget* widget, const InputEvent*) {
    g_seen.emplace_back(static_cast<const char*>(ui_obj_get_user_data(widget)));
    return Consume;
}

// Creates a widget under parent, keeps the name as its user data for feed to record, and installs
// the callback, which may be null for a widget that does not take part itself.
Widget* named(Widget* parent, const char* name, WidgetInputFeedCallback callback) {
    Widget* w = widget_alloc(parent);
    ui_obj_set_user_data(w, const_cast<char*>(name));
    widget_set_input_feed_callback(w, callback);
    return w;
}

// The last two fields are the same for every event built here.
InputEvent event(InputKey key, InputType type = InputTypeShort) {
    return InputEvent{key, type, 0, 1};
}

// Starts each test with an empty record, so visits from one test never show in the next.
struct WidgetInputTest : ModuleTest {
    void SetUp() override {
        ModuleTest::SetUp();
        g_seen.clear();
    }
};

TEST_F(WidgetInputTest, DispatchOrder) {
    struct Case {
        const char* what;
        bool hide_parent;
        WidgetInputFeedCallback parent_feed;
        WidgetInputFeedCallback child_a, child_b;
        bool consumed;
        std::vector<std::string> seen;
    };
    // Each case gives the parent's visibility, its three callbacks, the expected result and the
    // expected names. The third case shows that a consuming child does not stop later siblings,
    // and the last that a parent without a callback goes straight to its children.
    const Case cases[] = {
        {"hidden consumes nothing, children unvisited",
         true,
         feed<true>,
         feed<true>,
         feed<true>,
         false,
         {}},
        {"own callback consumes, children unvisited",
         false,
         feed<true>,
         feed<true>,
         feed<true>,
         true,
         {"parent"}},
        {"every child visited even after one consumed",
         false,
         feed<false>,
         feed<true>,
         feed<false>,
         true,
         {"parent", "a", "b"}},
        {"nobody consumes",
         false,
         feed<false>,
         feed<false>,
         feed<false>,
         false,
         {"parent", "a", "b"}},
        {"no callback on the parent", false, nullptr, feed<false>, feed<true>, true, {"a", "b"}},
    };
    // Every case builds a fresh parent with children a and b, and empties the record.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_seen.clear();
        Widget* parent = named(root(GuiDisplayIdBack), "parent", c.parent_feed);
        named(parent, "a", c.child_a);
        // A plain toolkit object between the widgets is not offered anything.
        ui_obj_create(parent);
        named(parent, "b", c.child_b);
        // Visibility is set only after the children exist, so a hidden parent still has children
        // that would consume if they were offered the event.
        widget_set_visible(parent, !c.hide_parent);
        const InputEvent e = event(InputKeyOk);
        EXPECT_EQ(widget_input(parent, &e), c.consumed);
        EXPECT_EQ(g_seen, c.seen);
        widget_free(parent);
    }
}

// The parent has no callback; a would consume but is hidden, and b declines, so nothing consumes.
TEST_F(WidgetInputTest, HiddenChildIsSkippedButItsSiblingsAreNot) {
    Widget* parent = named(root(GuiDisplayIdBack), "parent", nullptr);
    Widget* a = named(parent, "a", feed<true>);
    named(parent, "b", feed<false>);
    widget_set_visible(a, false);
    EXPECT_FALSE(widget_is_visible(a));
    const InputEvent e = event(InputKeyOk);
    EXPECT_FALSE(widget_input(parent, &e));
    EXPECT_EQ(g_seen, std::vector<std::string>{"b"});
}

// Without a consuming callback, a scrollable widget moves its content by an eighth of its
// display's height on a short Up or Down: the back display gives 80 / 8 = 10, the front one 16 / 8
// = 2.
TEST_F(WidgetInputTest, DefaultHandlingScrollsByAnEighthOfTheDisplay) {
    // A 40-high list holding 200-high content leaves 160 to scroll, so the steps below never reach
    // the bottom.
    Widget* list = widget_alloc(root(GuiDisplayIdBack));
    widget_set_size(list, 100, 40);
    Widget* tall = widget_alloc(list);
    widget_set_size(tall, 100, 200);
    const InputEvent down = event(InputKeyDown);
    const InputEvent up = event(InputKeyUp);
    const InputEvent down_long = event(InputKeyDown, InputTypeLong);
    const InputEvent ok = event(InputKeyOk);

    // The class turns the scrollbar off: nothing scrolls and nothing is consumed.
    EXPECT_EQ(ui_obj_get_scrollbar_mode(list), ui_scrollbar_mode::Off);
    EXPECT_FALSE(widget_input(list, &down));
    EXPECT_EQ(ui_obj_get_scroll_y(list), 0);

    // With the mode set to Auto the default handling applies: each short Down adds 10 and
    // consumes.
    widget_set_scrollbar_mode(list, ui_scrollbar_mode::Auto);
    EXPECT_TRUE(widget_input(list, &down));
    EXPECT_EQ(ui_obj_get_scroll_y(list), 80 / 8);
    EXPECT_TRUE(widget_input(list, &down));
    EXPECT_EQ(ui_obj_get_scroll_y(list), 2 * 80 / 8);
    EXPECT_TRUE(widget_input(list, &up));
    EXPECT_EQ(ui_obj_get_scroll_y(list), 80 / 8);
    // Only short presses of Up and Down.
    EXPECT_FALSE(widget_input(list, &down_long));
    EXPECT_FALSE(widget_input(list, &ok));
    EXPECT_EQ(ui_obj_get_scroll_y(list), 80 / 8);
    // Bounded: never past the top.
    EXPECT_TRUE(widget_input(list, &up));
    EXPECT_TRUE(widget_input(list, &up));
    EXPECT_EQ(ui_obj_get_scroll_y(list), 0);
    // The front display is 16 high: steps of 2.
    Widget* front = widget_alloc(root(GuiDisplayIdFront));
    widget_set_size(front, 72, 16);
    widget_set_size(widget_alloc(front), 72, 64);
    widget_set_scrollbar_mode(front, ui_scrollbar_mode::On);
    // A 72 by 16 widget holding 64-high content; the step is 16 / 8 = 2.
    EXPECT_TRUE(widget_input(front, &down));
    EXPECT_EQ(ui_obj_get_scroll_y(front), 2);
}

// The child's callback runs before the default scroll and consumes, so the list stays at 0
// although it could scroll.
TEST_F(WidgetInputTest, AChildThatConsumesStopsTheDefaultScroll) {
    Widget* list = widget_alloc(root(GuiDisplayIdBack));
    widget_set_size(list, 100, 40);
    widget_set_scrollbar_mode(list, ui_scrollbar_mode::Auto);
    Widget* child = named(list, "child", feed<true>);
    widget_set_size(child, 100, 200);
    const InputEvent down = event(InputKeyDown);
    EXPECT_TRUE(widget_input(list, &down));
    EXPECT_EQ(ui_obj_get_scroll_y(list), 0);
}

// A key that changes the screen: the handler frees the whole screen it sits in.
Widget* g_screen_to_free;
// Parent of the screen free_screen creates; each test sets both globals before routing an event.
Widget* g_new_screen_parent;
// Records itself, frees the set screen (nothing when null) and adds a consuming "new screen"
// before it returns true, so the dispatch must go on after its own tree is gone.
bool free_screen(Widget* widget, const InputEvent*) {
    g_seen.emplace_back(static_cast<const char*>(ui_obj_get_user_data(widget)));
    if (g_screen_to_free) widget_free(g_screen_to_free);
    // The next screen: the key that opened it must not act on it as well.
    named(g_new_screen_parent, "new screen", feed<true>);
    return true;
}

TEST_F(WidgetInputTest, AHandlerMayFreeItsOwnScreen) {
    // screen > list > {item (frees the screen), later}; beside the screen, on the same root,
    // a sibling that must still see the event. ASan reports any touch of the freed widgets.
    Widget* screen = named(root(GuiDisplayIdBack), "screen", feed<false>);
    Widget* list = named(screen, "list", nullptr);
    widget_set_scrollbar_mode(list, ui_scrollbar_mode::Auto);
    named(list, "item", free_screen);
    named(list, "later", feed<true>);
    named(root(GuiDisplayIdBack), "sibling", feed<false>);
    g_screen_to_free = screen;
    g_new_screen_parent = root(GuiDisplayIdBack);
    const InputEvent e = event(InputKeyDown);
    // The screen records and declines, list has no callback, and item frees the screen, so "later"
    // is never offered; sibling still sees the event, while the new screen, added mid-dispatch,
    // does not.
    EXPECT_TRUE(widget_input_children(root(GuiDisplayIdBack), &e));
    EXPECT_EQ(g_seen, (std::vector<std::string>{"screen", "item", "sibling"}));
    EXPECT_EQ(ui_obj_get_child_count(root(GuiDisplayIdBack)), 2u);  // sibling and new screen
    // The next event reaches the new screen.
    g_seen.clear();
    EXPECT_TRUE(widget_input_children(root(GuiDisplayIdBack), &e));
    // Sibling comes first, being created before the new screen, which then consumes.
    EXPECT_EQ(g_seen, (std::vector<std::string>{"sibling", "new screen"}));
}

// The GUI's routing offers each event to the widget children of the layer roots, before the
// layer's callbacks and on both displays.
struct GuiRoutingTest : WidgetInputTest {
    // Each layer gets a root on every display, made on that display's active screen, so layer_root
    // has one for each pair.
    void SetUp() override {
        WidgetInputTest::SetUp();
        for (uint32_t id = 0; id < GuiLayerIdMax; id++) {
            for (uint32_t d = 0; d < GuiDisplayIdMax; d++) {
                // A root per layer and display, marked as a root as the GUI marks them.
                ui_obj* r = ui_obj_create(ui_display_get_screen_active(displays[d]));
                ui_obj_add_flag(r, UI_OBJ_FLAG_ROOT);
                gui.layers[id].root_objs[d] = r;
            }
        }
    }
    // Removing by the head's callback empties each list one entry at a time, so no callback a test
    // added outlives it.
    void TearDown() override {
        for (GuiLayer& layer : gui.layers) {
            while (layer.input_list)
                gui_layer_remove_input_callback(&layer, layer.input_list->callback);
        }
        WidgetInputTest::TearDown();
    }
    Widget* layer_root(GuiLayerId layer, GuiDisplayId display) {
        return gui_layer_get_root_widget(gui_get_layer(&gui, layer), display);
    }
};

// Records its context string and consumes every event.
bool layer_callback(const InputEvent*, void* context) {
    g_seen.emplace_back(static_cast<const char*>(context));
    return true;
}

// An application's callback that removes itself when it leaves.
bool leave_on_back(const InputEvent*, void* context) {
    g_seen.emplace_back("leaving");
    gui_layer_remove_input_callback(gui_get_layer(static_cast<Gui*>(context), GuiLayerIdMain),
                                    leave_on_back);
    // Returning false after the removal lets the routing go on to the remaining callbacks.
    return false;
}

// The top layer's widgets on both displays come first: top front declines and top back consumes,
// so neither the top callback nor anything in the main layer is reached.
TEST_F(GuiRoutingTest, WidgetsComeBeforeCallbacksAndStopLowerLayers) {
    gui_layer_add_input_callback(gui_get_layer(&gui, GuiLayerIdTop), layer_callback,
                                 const_cast<char*>("top callback"));
    gui_layer_add_input_callback(gui_get_layer(&gui, GuiLayerIdMain), layer_callback,
                                 const_cast<char*>("main callback"));
    named(layer_root(GuiLayerIdTop, GuiDisplayIdFront), "top front", feed<false>);
    named(layer_root(GuiLayerIdTop, GuiDisplayIdBack), "top back", feed<true>);
    named(layer_root(GuiLayerIdMain, GuiDisplayIdBack), "main back", feed<true>);
    const InputEvent e = event(InputKeyOk);
    EXPECT_TRUE(gui_input_route(&gui, &e));
    EXPECT_EQ(g_seen, (std::vector<std::string>{"top front", "top back"}));
}

TEST_F(GuiRoutingTest, AScreenOpenedByAKeyOnOneDisplayDoesNotTakeThatKeyOnTheOther) {
    g_screen_to_free = nullptr;
    g_new_screen_parent = layer_root(GuiLayerIdMain, GuiDisplayIdBack);
    // The opener, on the main front root, creates a consuming screen on the main back root while
    // the first route is running; that route does not offer it the same key.
    named(layer_root(GuiLayerIdMain, GuiDisplayIdFront), "opener", free_screen);
    const InputEvent e = event(InputKeyOk);
    EXPECT_TRUE(gui_input_route(&gui, &e));
    EXPECT_EQ(g_seen, std::vector<std::string>{"opener"});
    g_seen.clear();
    g_new_screen_parent = layer_root(GuiLayerIdTop, GuiDisplayIdBack);  // somewhere harmless
    // The screen from the first route is now offered after the opener and consumes; this time the
    // opener's new screen goes to the top layer, which the route has already passed.
    EXPECT_TRUE(gui_input_route(&gui, &e));
    EXPECT_EQ(g_seen, (std::vector<std::string>{"opener", "new screen"}));
}

TEST_F(GuiRoutingTest, ACallbackMayRemoveItselfWhileCalled) {
    gui_layer_add_input_callback(gui_get_layer(&gui, GuiLayerIdMain), layer_callback,
                                 const_cast<char*>("stays"));
    gui_layer_add_input_callback(gui_get_layer(&gui, GuiLayerIdMain), leave_on_back, &gui);
    const InputEvent e = event(InputKeyBack);
    EXPECT_TRUE(gui_input_route(&gui, &e));
    // Callbacks run newest first: leave_on_back, added second, runs before "stays", and its false
    // return lets "stays" run too.
    EXPECT_EQ(g_seen, (std::vector<std::string>{"leaving", "stays"}));
    g_seen.clear();
    EXPECT_TRUE(gui_input_route(&gui, &e));
    EXPECT_EQ(g_seen, std::vector<std::string>{"stays"});
}

// A hidden consuming overlay on the system layer lets the event reach the main layer, whose widget
// declines so the main callback takes it; shown again, the overlay takes it first.
TEST_F(GuiRoutingTest, AHiddenOverlayLetsEventsThrough) {
    Widget* overlay = named(layer_root(GuiLayerIdSystem, GuiDisplayIdBack), "overlay", feed<true>);
    named(layer_root(GuiLayerIdMain, GuiDisplayIdBack), "main", feed<false>);
    gui_layer_add_input_callback(gui_get_layer(&gui, GuiLayerIdMain), layer_callback,
                                 const_cast<char*>("main callback"));
    widget_set_visible(overlay, false);
    const InputEvent e = event(InputKeyBack);
    EXPECT_TRUE(gui_input_route(&gui, &e));
    EXPECT_EQ(g_seen, (std::vector<std::string>{"main", "main callback"}));
    g_seen.clear();
    widget_set_visible(overlay, true);
    EXPECT_TRUE(gui_input_route(&gui, &e));
    EXPECT_EQ(g_seen, std::vector<std::string>{"overlay"});
}

TEST(GuiTypes, ColoursAndFonts) {
    // The 24-bit form gives its three bytes in reverse order and 0xFF last; the 32-bit form gives
    // its top three bytes reversed and its low byte, 0x78, last.
    EXPECT_EQ(color_hex_to_rgb(0x123456), (Color{0x56, 0x34, 0x12, 0xFF}));
    EXPECT_EQ(color_hexa_to_rgb(0x12345678), (Color{0x56, 0x34, 0x12, 0x78}));
    EXPECT_EQ(gui_font_to_lvgl(GuiFontArkNumeralsCondensed10), &ui_font_ark_numerals_condensed_10);
    EXPECT_EQ(gui_font_to_lvgl(GuiFontArkRegular20), &ui_font_ark_regular_20);
    EXPECT_EQ(gui_font_to_lvgl(GuiFontCubic12), &ui_font_cubic_12);
    EXPECT_EQ(gui_font_to_lvgl(GuiFontTiny5_8), &ui_font_tiny5_8);
    // Every value has its own font.
    for (uint32_t a = 0; a < GuiFontMax; a++)
        for (uint32_t b = a + 1; b < GuiFontMax; b++)
            EXPECT_NE(gui_font_to_lvgl(GuiFont(a)), gui_font_to_lvgl(GuiFont(b))) << a << " " << b;
}

TEST_F(WidgetInputTest, BadArgumentsAreFatal) {
    // The threadsafe style runs each death statement in a freshly started copy of the test binary
    // rather than in a plain fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Widget* w = widget_alloc(root(GuiDisplayIdFront));
    // A null parent, AlignMax, scrollbar mode 4, blend mode 5, a colour wider than 24 bits and
    // GuiFontMax each must end the process.
    EXPECT_DEATH(widget_alloc(nullptr), "");
    EXPECT_DEATH(widget_set_align(w, AlignMax), "");
    EXPECT_DEATH(widget_set_scrollbar_mode(w, ui_scrollbar_mode(4)), "");
    EXPECT_DEATH(widget_set_blend_mode(w, ui_blend(5)), "");
    EXPECT_DEATH(color_hex_to_rgb(0x1000000), "");
    EXPECT_DEATH(gui_font_to_lvgl(GuiFontMax), "");
    // In range: no crash, and the values arrive.
    widget_set_align(w, AlignCenter);
    // Read back as a style number, the align equals the numeric value of ui_align::Center.
    EXPECT_EQ(ui_obj_get_style_num(w, UI_PROP_ALIGN), int32_t(ui_align::Center));
    widget_set_blend_mode(w, ui_blend::Difference);
    EXPECT_EQ(ui_obj_get_style_num(w, UI_PROP_BLEND_MODE), int32_t(ui_blend::Difference));
}

}  // namespace
