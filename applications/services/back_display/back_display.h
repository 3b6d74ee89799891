// The back display service: converts the GUI's 160 x 80 L8 frames to the panel's 4-bit format
// and sends the newest one right after each panel refresh pulse; sets the contrast from the
// stored brightness; puts the panel to sleep while anyone asks for it. Record "back_display".
#pragma once

#include <cstdint>

typedef struct BackDisplaySrv BackDisplaySrv;

constexpr const char* BACK_DISPLAY_RECORD = "back_display";
constexpr uint8_t BACK_DISPLAY_BRIGHTNESS_AUTO = 255;

// Service entry (thread "BackDisplaySrv").
int32_t back_display_srv(void* context);

uint32_t back_display_get_width();   // 160
uint32_t back_display_get_height();  // 80

// Converts the frame (width x height bytes of luminance) and returns without waiting.
void back_display_draw(BackDisplaySrv* srv, const uint8_t* l8_frame);
// 0 to 100, or 255 for automatic (values in between count as 100).
void back_display_set_brightness(BackDisplaySrv* srv, uint8_t brightness);
uint8_t back_display_get_brightness(BackDisplaySrv* srv);
// One more (true) or one fewer (false) holder of sleep; the panel sleeps while any remain.
void back_display_sleep_mode(BackDisplaySrv* srv, bool sleep);
