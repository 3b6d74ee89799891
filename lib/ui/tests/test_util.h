// Shared fixture and helpers of the UI toolkit tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/ui.h"

// Initialises the toolkit with a manual tick and a log that the test can read.
class UiTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // A display with its own buffer (kept by the fixture).
    ui_display* make_display(int32_t w, int32_t h, ui_cf cf);
    // Advances the tick in steps of `step` ms, running the timer handler after each.
    void run_for(uint32_t ms, uint32_t step = 1);
    bool log_contains(const std::string& needle) const;

public:
    static std::vector<std::string> logs;

protected:
    std::vector<std::vector<uint8_t>> buffers;
};

// Luminance (L8) or colour (RGB888) of a display pixel as 0xRRGGBB (L8: grey replicated).
uint32_t px(const ui_display* d, int32_t x, int32_t y);
// Compares the display's full frame with lib/ui/tests/golden/<name>.png, exactly.
// UI_GOLDEN_UPDATE=1 in the environment rewrites the file instead.
void expect_golden(ui_display* d, const std::string& name);
