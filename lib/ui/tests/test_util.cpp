/*
 * A gtest fixture for the UI toolkit. SetUp clears the captured log, installs the default hooks
 * with logging redirected into the static `logs` vector, sets the tick to 1000 and initialises the
 * toolkit; TearDown deinitialises it. Displays made by make_display draw into zeroed buffers owned
 * by the fixture, and run_for drives time by hand.
 */
#include "test_util.h"

#include <cstdlib>

#include "ui/tests/support/png_frames.h"

// Static, because capture_log is a plain function pointer with no access to the fixture instance.
std::vector<std::string> UiTest::logs;

namespace {
void capture_log(ui_log_level, const char* line) {
    UiTest::logs.emplace_back(line);
}
}  // namespace

void UiTest::SetUp() {
    logs.clear();
    ui_hooks hooks = ui_hooks_default();
    hooks.log = capture_log;
    ui_tick_set(1000);
    ui_init(&hooks);
}

void UiTest::TearDown() {
    ui_deinit();
}

ui_display* UiTest::make_display(int32_t w, int32_t h, ui_cf cf) {
    ui_display* d = ui_display_create(w, h, cf);
    buffers.emplace_back(ui_display_buffer_size(d), 0);
    ui_display_set_buffer(d, buffers.back().data(), uint32_t(buffers.back().size()));
    return d;
}

void UiTest::run_for(uint32_t ms, uint32_t step) {
    // The tick moves by whole steps, so run_for(10, 3) runs the handler 4 times and advances 12
    // ms.
    for (uint32_t t = 0; t < ms; t += step) {
        ui_tick_inc(step);
        ui_timer_handler();
    }
}

bool UiTest::log_contains(const std::string& needle) const {
    for (const auto& l : logs)
        if (l.find(needle) != std::string::npos) return true;
    return false;
}

uint32_t px(const ui_display* d, int32_t x, int32_t y) {
    return ui_display_px(d, x, y);
}

void expect_golden(ui_display* d, const std::string& name) {
    const std::string path = std::string(UI_GOLDEN_DIR) + "/" + name + ".png";
    const std::string problem =
        ui_golden_compare(d, path, name, getenv("UI_GOLDEN_UPDATE") != nullptr);
    if (!problem.empty()) ADD_FAILURE() << problem << " (lib/ui/tools/regen_golden.sh rewrites)";
}
