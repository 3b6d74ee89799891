// The overlay of the desktop's tests: records every show and hide instead of drawing.
#pragma once

#include <string>
#include <vector>

// "show Up", "hide None", ... in call order.
std::vector<std::string> recording_overlay_calls();
void recording_overlay_clear();
