// The "gui" command: a test scene of plain blocks on the System layer of a display, with a marker
// that moves one step on every key press, so that a picture and the road from a key to the
// panel can be checked from outside.
#pragma once

#include <cstdint>

#include "gui.h"

struct GuiSceneBlock {
    int32_t x, y, w, h;
    uint32_t rgb;
};

// The scene's blocks on a display, in drawing order, and its marker after `presses` presses.
const GuiSceneBlock* gui_scene_blocks(GuiDisplayId display, uint32_t* count);
GuiSceneBlock gui_scene_marker(GuiDisplayId display, uint32_t presses);

void gui_cli_register(Gui* gui);
