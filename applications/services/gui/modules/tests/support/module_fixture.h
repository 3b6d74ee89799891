// Shared fixture of the GUI module tests: the toolkit with a manual tick and both displays as the
// GUI service makes them (front 72 x 16 RGB888, back 160 x 80 L8, each with its theme).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/gui_i.h"
#include "ui/ui.h"

class ModuleTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Lets a fixture change the toolkit's hooks (file access, say) before it is initialised.
    virtual void adjust_hooks(ui_hooks& /*hooks*/) {}
    // The active screen of a display, as a parent for widgets.
    Widget* root(GuiDisplayId display);
    ui_display* display(GuiDisplayId id) { return displays[id]; }
    // Advances the tick in steps of `step` ms, running the timer handler after each.
    void run_for(uint32_t ms, uint32_t step = 1);
    // Redraws the whole display.
    void render(GuiDisplayId id);

    // Publishes the record "gui" over these displays, their buffers being the GUI's frame
    // buffers, for modules that open it; withdrawn at tear-down.
    Gui* publish_gui();

    ui_display* displays[GuiDisplayIdMax] = {};
    std::vector<uint8_t> buffers[GuiDisplayIdMax];
    Gui gui = {};
    bool gui_published = false;
};

// Writes a `.bin` image file of the given format and pixels into the test's temporary folder
// and returns its path.
std::string write_bin_image(const std::string& name, ui_cf cf, uint16_t width, uint16_t height,
                            const std::vector<uint8_t>& pixels);
// An RGB888 test icon: a white frame around a red and green checker board.
std::string write_test_icon(uint16_t size);

// Compares the display's full frame with modules/tests/golden/<name>.png exactly.
// GUI_MODULES_GOLDEN_UPDATE=1 in the environment rewrites the file instead (see
// applications/services/gui/modules/tests/regen_golden.sh).
void expect_module_golden(ui_display* display, const std::string& name);
// Colour (RGB888) or grey replicated (L8) of a display pixel as 0xRRGGBB.
uint32_t pixel(const ui_display* display, int32_t x, int32_t y);
// Pixels of the display that are not black.
uint32_t lit_pixels(const ui_display* display);
