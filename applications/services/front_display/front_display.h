// The front display service: puts the GUI's frames on the 72 x 16 LED matrix at the current
// brightness, one transfer at a time, always sending the newest frame. Record "front_display".
#pragma once

#include <cstdint>

typedef struct FrontDisplaySrv FrontDisplaySrv;

constexpr const char* FRONT_DISPLAY_RECORD = "front_display";
constexpr uint8_t FRONT_DISPLAY_BRIGHTNESS_AUTO = 255;

// Service entry (thread "FrontDisplaySrv").
int32_t front_display_srv(void* context);

// Hands a frame (72 x 16 pixels, bytes blue, green, red, rows top to bottom) to the service;
// returns once it has been copied.
void front_display_draw(FrontDisplaySrv* srv, const uint8_t* frame_buffer);
// 0 to 100 percent, or 255 for automatic; values in between count as 100. Returns at once;
// requests that arrive faster than the service takes them are merged (the last one wins).
void front_display_set_brightness(FrontDisplaySrv* srv, uint8_t brightness);
// The stored setting (255: automatic).
uint8_t front_display_get_brightness_setting(FrontDisplaySrv* srv);

// The brightness rule: the override, or automatic from the light level (0 to 10 and above).
uint8_t front_display_get_brightness(int override_value, uint32_t sensor_level);
uint8_t front_display_light_sensor_level_to_brightness(uint32_t level);
