// The scene manager: navigation tables driven like an application's key handling, and the
// programming errors it refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/modules/scene_manager.h"

namespace {

// Four scenes; each logs enter/exit as "+<id>" / "-<id>" and consumes Back when told to.
struct Recorder {
    // Each enter or exit callback appends to this string, so after setup it is cleared and then
    // holds only the calls made by the step under test.
    std::string trace;
    // Indexed by scene id and zero-initialised, so no scene consumes Back unless a test sets its
    // flag; the table sets at most one.
    bool consume_back[4] = {};
    // Each entry packs the scene id and the event number as id * 100 + event, so scene 2 receiving
    // event 5 logs 205.
    std::vector<uint32_t> custom_seen;
};

// One instantiation per scene id gives each Scene its own plain function pointers, with the id
// fixed at compile time and the Recorder reached only through the context pointer.
template <uint32_t Id>
void on_enter(void* context) {
    static_cast<Recorder*>(context)->trace += "+" + std::to_string(Id);
}
template <uint32_t Id>
void on_exit(void* context) {
    static_cast<Recorder*>(context)->trace += "-" + std::to_string(Id);
}
template <uint32_t Id>
bool on_event(const SceneManagerEvent* event, void* context) {
    auto* rec = static_cast<Recorder*>(context);
    if (event->type == SceneManagerEventTypeBack) return rec->consume_back[Id];
    if (event->type == SceneManagerEventTypeCustom) {
        // The table relies on this: event 7 is consumed (result true) and event 4 is not (result
        // false).
        rec->custom_seen.push_back(Id * 100 + event->event);
        return event->event % 2 == 1;  // odd numbers are consumed
    }
    return false;
}

// The last field is the scene's data size: 16 bytes for scene 0, 8 for scene 2, and 0 for scene 1,
// for which get_scene_data returns nullptr.
const Scene SCENE_0 = {on_enter<0>, on_exit<0>, on_event<0>, 16};
const Scene SCENE_1 = {on_enter<1>, on_exit<1>, on_event<1>, 0};
const Scene SCENE_2 = {on_enter<2>, on_exit<2>, on_event<2>, 8};
const Scene SCENE_3 = {nullptr, nullptr, nullptr, 0};  // a scene with no callbacks at all
// The array index is the scene id; with a count of 4, ids 0 to 3 are valid and 4 or 9 hit the
// range checks in the crash table.
const Scene* const SCENES[] = {&SCENE_0, &SCENE_1, &SCENE_2, &SCENE_3};

// One navigation step of a table row: an operation with its argument.
enum class Op { Next, Previous, Back, Custom, Search, Replace };

// Each row builds a fresh manager, replays setup, performs one operation, then compares the return
// value, the callback trace and the final stack.
struct NavCase {
    const char* name;
    std::vector<uint32_t> setup;  // scenes entered with next_scene before the step
    int consume_back_scene;       // the scene that consumes Back (-1: none)
    Op op;
    uint32_t arg;
    bool result;                  // what the step returns (next_scene: ignored)
    const char* trace;            // enter/exit calls made by the step
    std::vector<uint32_t> stack;  // the stack afterwards, bottom first
};

// The fixture adds nothing; it exists so each NavCase row becomes its own named test.
class SceneNavigation : public testing::TestWithParam<NavCase> {};

// Each read takes the top id and inserts it at the front before popping, so the vector comes out
// bottom first; for a stack of 0 then 2 it reads 2, pops, reads 0, pops, giving {0, 2}. The stack
// is empty afterwards.
std::vector<uint32_t> stack_of(SceneManager* manager) {
    // Reads the stack by popping it (this calls exit/enter; the step's trace is checked before).
    std::vector<uint32_t> ids;
    // The size is captured before the loop because each pop shrinks the stack.
    size_t size = scene_manager_get_stack_size(manager);
    for (size_t i = 0; i < size; i++) {
        ids.insert(ids.begin(), scene_manager_get_current_scene_id(manager));
        scene_manager_previous_scene(manager);
    }
    return ids;
}

TEST_P(SceneNavigation, MovesTheStack) {
    const NavCase& c = GetParam();
    Recorder rec;
    if (c.consume_back_scene >= 0) rec.consume_back[c.consume_back_scene] = true;
    SceneManager* manager = scene_manager_alloc(SCENES, 4, &rec);
    // Setup pushes run with the real callbacks, so their enter and exit marks must be cleared
    // before the step.
    for (uint32_t id : c.setup) scene_manager_next_scene(manager, id);
    rec.trace.clear();

    bool result = false;
    switch (c.op) {
        case Op::Next:
            scene_manager_next_scene(manager, c.arg);
            // next_scene has no result to check, so the row's expected value is copied and the
            // comparison below always holds for Next rows.
            result = c.result;
            break;
        case Op::Previous:
            result = scene_manager_previous_scene(manager);
            break;
        case Op::Back:
            result = scene_manager_handle_back_event(manager);
            break;
        case Op::Custom:
            result = scene_manager_handle_custom_event(manager, c.arg);
            break;
        case Op::Search:
            result = scene_manager_search_and_switch_to_previous_scene(manager, c.arg);
            break;
        case Op::Replace:
            result = scene_manager_replace_current_scene(manager, c.arg);
            break;
    }
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(rec.trace, c.trace);
    // This must come after the trace check because reading the stack pops it and calls more exit
    // and enter callbacks.
    EXPECT_EQ(stack_of(manager), c.stack);
    scene_manager_free(manager);
}

// Sample rows: search_finds_nearest pops 1 and 2 to reach the nearest 0 at depth three, yet the
// trace is only "-1+0", so skipped scenes are neither entered nor exited. In
// back_scene_without_callbacks scene 3 has no exit, so only "+0" appears. In
// back_consumed_below_is_not_asked only the current scene's handler decides.
const NavCase NAV_CASES[] = {
    {"next_on_empty", {}, -1, Op::Next, 1, true, "+1", {1}},
    {"next_exits_current", {0}, -1, Op::Next, 2, true, "-0+2", {0, 2}},
    {"next_same_scene_again", {0}, -1, Op::Next, 0, true, "-0+0", {0, 0}},
    {"previous_returns", {0, 1}, -1, Op::Previous, 0, true, "-1+0", {0}},
    {"previous_to_empty", {0}, -1, Op::Previous, 0, false, "-0", {}},
    {"previous_on_empty", {}, -1, Op::Previous, 0, false, "", {}},
    {"back_not_consumed_goes_back", {0, 1}, -1, Op::Back, 0, true, "-1+0", {0}},
    {"back_consumed_stays", {0, 1}, 1, Op::Back, 0, true, "", {0, 1}},
    {"back_consumed_below_is_not_asked", {0, 1}, 0, Op::Back, 0, true, "-1+0", {0}},
    {"back_on_last_scene_empties", {2}, -1, Op::Back, 0, false, "-2", {}},
    {"back_on_empty", {}, -1, Op::Back, 0, false, "", {}},
    {"back_scene_without_callbacks", {0, 3}, -1, Op::Back, 0, true, "+0", {0}},
    {"custom_consumed", {0, 2}, -1, Op::Custom, 7, true, "", {0, 2}},
    {"custom_not_consumed", {0, 2}, -1, Op::Custom, 4, false, "", {0, 2}},
    {"custom_on_empty", {}, -1, Op::Custom, 7, false, "", {}},
    {"custom_scene_without_callbacks", {3}, -1, Op::Custom, 7, false, "", {3}},
    {"search_finds_nearest", {0, 1, 0, 2, 1}, -1, Op::Search, 0, true, "-1+0", {0, 1, 0}},
    {"search_bottom", {0, 1, 2}, -1, Op::Search, 0, true, "-2+0", {0}},
    {"search_only_current", {0, 1}, -1, Op::Search, 1, false, "", {0, 1}},
    {"search_missing", {0, 1}, -1, Op::Search, 2, false, "", {0, 1}},
    {"search_on_empty", {}, -1, Op::Search, 0, false, "", {}},
    {"replace_top", {0, 1}, -1, Op::Replace, 2, true, "-1+2", {0, 2}},
    {"replace_on_empty", {}, -1, Op::Replace, 2, false, "", {}},
};

// Each row's name becomes the test name, so names must be unique and valid as identifiers.
INSTANTIATE_TEST_SUITE_P(Table, SceneNavigation, testing::ValuesIn(NAV_CASES),
                         [](const testing::TestParamInfo<NavCase>& info) {
                             return std::string(info.param.name);
                         });

// Only entries below the top count. After pushing 0, 1 and 2, ids 0 and 1 are found, the current
// id 2 is not, and the never-pushed id 3 is not; with only 0 pushed, nothing lies below it.
TEST(SceneManager, HasPreviousSceneLooksBelowTheCurrentOnly) {
    Recorder rec;
    SceneManager* manager = scene_manager_alloc(SCENES, 4, &rec);
    EXPECT_FALSE(scene_manager_has_previous_scene(manager, 0));
    scene_manager_next_scene(manager, 0);
    EXPECT_FALSE(scene_manager_has_previous_scene(manager, 0));
    scene_manager_next_scene(manager, 1);
    scene_manager_next_scene(manager, 2);
    EXPECT_TRUE(scene_manager_has_previous_scene(manager, 0));
    EXPECT_TRUE(scene_manager_has_previous_scene(manager, 1));
    EXPECT_FALSE(scene_manager_has_previous_scene(manager, 2));
    EXPECT_FALSE(scene_manager_has_previous_scene(manager, 3));
    scene_manager_free(manager);
}

TEST(SceneManager, SceneDataIsZeroedAndKeptBetweenVisits) {
    Recorder rec;
    SceneManager* manager = scene_manager_alloc(SCENES, 4, &rec);
    scene_manager_next_scene(manager, 0);
    auto* data = static_cast<uint8_t*>(scene_manager_get_scene_data(manager, 0));
    ASSERT_NE(data, nullptr);
    // All 16 bytes of scene 0's data start at zero on the first visit.
    for (size_t i = 0; i < SCENE_0.data_size; i++) EXPECT_EQ(data[i], 0u);
    data[3] = 42;
    scene_manager_next_scene(manager, 1);
    EXPECT_EQ(scene_manager_get_scene_data(manager, 1), nullptr);  // data_size 0
    // Returning to scene 0 must hand back the same buffer with the 42 written earlier, so the data
    // outlives leaving the scene.
    scene_manager_previous_scene(manager);
    EXPECT_EQ(scene_manager_get_scene_data(manager, 0), data);
    EXPECT_EQ(data[3], 42);
    scene_manager_free(manager);
}

TEST(SceneManager, FreeExitsTheCurrentScene) {
    Recorder rec;
    SceneManager* manager = scene_manager_alloc(SCENES, 4, &rec);
    scene_manager_next_scene(manager, 0);
    scene_manager_next_scene(manager, 2);
    rec.trace.clear();
    scene_manager_free(manager);
    // Only the top scene is exited on free; scene 0 below it gets no exit call.
    EXPECT_EQ(rec.trace, "-2");
}

TEST(SceneManager, CustomEventCarriesItsNumber) {
    Recorder rec;
    SceneManager* manager = scene_manager_alloc(SCENES, 4, &rec);
    scene_manager_next_scene(manager, 2);
    scene_manager_handle_custom_event(manager, 5);
    scene_manager_handle_custom_event(manager, 12);
    // Both events reach scene 2, giving 2 * 100 + 5 and 2 * 100 + 12.
    EXPECT_EQ(rec.custom_seen, (std::vector<uint32_t>{205, 212}));
    scene_manager_free(manager);
}

TEST(SceneManager, DeepStackGrows) {
    Recorder rec;
    SceneManager* manager = scene_manager_alloc(SCENES, 4, &rec);
    // Pushes 100 entries cycling through ids 0, 1 and 2, so entry i holds i % 3.
    for (uint32_t i = 0; i < 100; i++) scene_manager_next_scene(manager, i % 3);
    EXPECT_EQ(scene_manager_get_stack_size(manager), 100u);
    EXPECT_EQ(scene_manager_get_current_scene_id(manager), 99u % 3);
    // The top, entry 99, is id 0 and entry 98 is id 2, so the nearest 1 is entry 97 and the two
    // entries above it are popped.
    EXPECT_TRUE(scene_manager_search_and_switch_to_previous_scene(manager, 1));
    EXPECT_EQ(scene_manager_get_stack_size(manager), 98u);  // entry 97 (id 1) is the top now
    scene_manager_free(manager);
}

// Programming errors end in a crash report (exit status 3).
struct CrashCase {
    const char* name;
    // Captureless lambdas in the table convert to this plain function pointer.
    void (*action)();
};

class SceneManagerCrash : public testing::TestWithParam<CrashCase> {};

TEST_P(SceneManagerCrash, Crashes) {
    // The threadsafe style re-executes the test binary for the death test, so the crashing call
    // runs in a fresh process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child must exit with status 3 and print "mirt_check failed" on stderr.
    EXPECT_EXIT(GetParam().action(), testing::ExitedWithCode(3), "mirt_check failed");
}

// The Recorder is static so the context outlives this function; the manager is never freed because
// the child process ends in the crash.
SceneManager* fresh() {
    static Recorder rec;
    return scene_manager_alloc(SCENES, 4, &rec);
}

// Out-of-range ids are 4 and 9 against a count of 4; data_of_other_scene asks for scene 2's data
// while scene 0 is current.
const CrashCase CRASH_CASES[] = {
    {"null_scenes", [] { scene_manager_alloc(nullptr, 1, nullptr); }},
    {"zero_count", [] { scene_manager_alloc(SCENES, 0, nullptr); }},
    {"current_of_empty_stack", [] { scene_manager_get_current_scene_id(fresh()); }},
    {"next_id_out_of_range", [] { scene_manager_next_scene(fresh(), 4); }},
    {"replace_id_out_of_range",
     [] {
         // A scene is pushed first because replace on an empty stack returns false (see
         // replace_on_empty), so the range check is reached only with a current scene.
         SceneManager* m = fresh();
         scene_manager_next_scene(m, 0);
         scene_manager_replace_current_scene(m, 9);
     }},
    {"search_id_out_of_range",
     [] { scene_manager_search_and_switch_to_previous_scene(fresh(), 4); }},
    {"has_previous_id_out_of_range", [] { scene_manager_has_previous_scene(fresh(), 4); }},
    {"data_of_other_scene",
     [] {
         // With scene 0 current, asking for scene 2's data is the error under test; the
         // empty-stack case is the separate row below.
         SceneManager* m = fresh();
         scene_manager_next_scene(m, 0);
         scene_manager_get_scene_data(m, 2);
     }},
    {"data_with_empty_stack", [] { scene_manager_get_scene_data(fresh(), 0); }},
};

INSTANTIATE_TEST_SUITE_P(Table, SceneManagerCrash, testing::ValuesIn(CRASH_CASES),
                         [](const testing::TestParamInfo<CrashCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
