// Input routing over the layers: top-down order, consumption, newest-first callbacks, and the
// callback list's rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/gui_i.h"

namespace {

// Each callback appends its context string followed by its template number, so "main2" means
// callback 2 registered on the Main layer.
std::vector<std::string> g_calls;

// Each instantiation is a distinct function pointer, and the layer's callback list is keyed by
// that pointer for removal and duplicate checks.
template <int N, bool Consume>
bool record(const InputEvent*, void* context) {
    g_calls.push_back(static_cast<const char*>(context) + std::to_string(N));
    return Consume;
}

struct GuiInputTest : testing::Test {
    Gui gui = {};
    void SetUp() override { g_calls.clear(); }
    void TearDown() override {
        // Removes the head callback of each layer until its list is empty, so no registration
        // leaks into the next test.
        for (GuiLayer& layer : gui.layers) {
            while (layer.input_list)
                gui_layer_remove_input_callback(&layer, layer.input_list->callback);
        }
    }
    GuiLayer* layer(GuiLayerId id) { return gui_get_layer(&gui, id); }
    bool route() {
        // Key Ok, type Short, source 0, sequence 1.
        const InputEvent event = {InputKeyOk, InputTypeShort, 0, 1};
        return gui_input_route(&gui, &event);
    }
};

// Top lies above Main, so its consuming callback ends routing before Main is reached.
TEST_F(GuiInputTest, ConsumedOnTopNeverReachesMain) {
    gui_layer_add_input_callback(layer(GuiLayerIdMain), record<1, true>, (void*)"main");
    gui_layer_add_input_callback(layer(GuiLayerIdTop), record<2, true>, (void*)"top");
    EXPECT_TRUE(route());
    EXPECT_EQ(g_calls, std::vector<std::string>{"top2"});
}

// Both Main callbacks run even though each consumes, newest first, and then Bottom is never
// reached.
TEST_F(GuiInputTest, AllCallbacksOfALayerRunNewestFirstThenTheEventStops) {
    gui_layer_add_input_callback(layer(GuiLayerIdMain), record<1, true>, (void*)"main");
    gui_layer_add_input_callback(layer(GuiLayerIdMain), record<2, true>, (void*)"main");
    gui_layer_add_input_callback(layer(GuiLayerIdBottom), record<3, true>, (void*)"bottom");
    EXPECT_TRUE(route());
    EXPECT_EQ(g_calls, (std::vector<std::string>{"main2", "main1"}));
}

// Nothing consumes, so each layer with a callback is visited in the order System, Main, Bottom.
TEST_F(GuiInputTest, UnconsumedEventsVisitEveryLayerTopDown) {
    gui_layer_add_input_callback(layer(GuiLayerIdBottom), record<1, false>, (void*)"bottom");
    gui_layer_add_input_callback(layer(GuiLayerIdSystem), record<2, false>, (void*)"system");
    gui_layer_add_input_callback(layer(GuiLayerIdMain), record<3, false>, (void*)"main");
    EXPECT_FALSE(route());
    EXPECT_EQ(g_calls, (std::vector<std::string>{"system2", "main3", "bottom1"}));
}

// Removing a callback that was never added, or removing it from a layer it is not on, leaves the
// real registration in place.
TEST_F(GuiInputTest, RemovingAbsentCallbackDoesNothingAndRemovedOnesAreNotCalled) {
    gui_layer_add_input_callback(layer(GuiLayerIdMain), record<1, false>, (void*)"main");
    gui_layer_remove_input_callback(layer(GuiLayerIdMain), record<2, false>);
    gui_layer_remove_input_callback(layer(GuiLayerIdTop), record<1, false>);
    route();
    EXPECT_EQ(g_calls, std::vector<std::string>{"main1"});
    gui_layer_remove_input_callback(layer(GuiLayerIdMain), record<1, false>);
    g_calls.clear();
    route();
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(GuiInputTest, SameCallbackTwiceAndBadIdsAreFatal) {
    // The threadsafe death-test style re-executes the test binary in the child process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            gui_layer_add_input_callback(layer(GuiLayerIdMain), record<1, false>, nullptr);
            gui_layer_add_input_callback(layer(GuiLayerIdMain), record<1, false>, nullptr);
        },
        "Callback already registered");
    // A layer id and a display id out of range, and a null callback, must all abort.
    EXPECT_DEATH(gui_get_layer(&gui, (GuiLayerId)4), "");
    EXPECT_DEATH(gui_layer_get_root_widget(layer(GuiLayerIdMain), (GuiDisplayId)2), "");
    EXPECT_DEATH(gui_layer_add_input_callback(layer(GuiLayerIdMain), nullptr, nullptr), "");
}

TEST_F(GuiInputTest, AFullQueueDropsInsteadOfBlockingTheInputService) {
    // A zero-initialised Gui has no queue, so this test creates one of the real size.
    gui.input_queue = mirt_message_queue_alloc(GUI_INPUT_QUEUE_SIZE, sizeof(InputEvent));
    for (uint32_t i = 0; i < GUI_INPUT_QUEUE_SIZE; i++) {
        const InputEvent event = {InputKeyUp, InputTypePress, 0, i};
        EXPECT_TRUE(gui_input_offer(&gui, &event));
    }
    const InputEvent extra = {InputKeyDown, InputTypePress, 0, 99};
    // The queue is full, so the extra event is refused and counted rather than waited on.
    EXPECT_FALSE(gui_input_offer(&gui, &extra));
    EXPECT_EQ(gui.dropped_events, 1u);
    InputEvent first;
    ASSERT_EQ(mirt_message_queue_get(gui.input_queue, &first, 0), MirtStatusOk);
    EXPECT_EQ(first.sequence_number, 0u);  // the queued events stay, oldest first
    // Taking one event out freed a slot, so the same extra event now fits.
    EXPECT_TRUE(gui_input_offer(&gui, &extra));
    mirt_message_queue_free(gui.input_queue);
}

}  // namespace
