// Test tooling, not firmware: a display's frame to a PNG file and back, for golden images,
// documents and debugging. Built into the test-support library ui_test_support.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ui/display.h"

// Encodes the display's buffer (RGB888 as colour, L8 as grey) as a PNG file.
bool ui_render_write_png(const ui_display* disp, const char* path);
// Encodes a frame in memory; false on failure.
bool ui_png_encode(const uint8_t* buf, int32_t w, int32_t h, uint32_t stride, ui_cf cf,
                   std::vector<uint8_t>* out);
// Refreshes the display fully and writes its frame.
bool ui_render_to_png(ui_display* disp, const char* path);
// Reads a PNG written by ui_png_encode back into a frame of the given format.
bool ui_png_read_frame(const char* path, ui_cf cf, int32_t* w, int32_t* h,
                       std::vector<uint8_t>* pixels);

// Golden images: refreshes the display fully and compares its frame with the PNG at `path`
// exactly; with `update` rewrites the file instead. Empty when they match, otherwise what is
// wrong (a differing frame is also written to /tmp/<name>.actual.png for a look).
std::string ui_golden_compare(ui_display* disp, const std::string& path, const std::string& name,
                              bool update);
// Colour (RGB888) or grey replicated (L8) of a display pixel as 0xRRGGBB.
uint32_t ui_display_px(const ui_display* disp, int32_t x, int32_t y);
