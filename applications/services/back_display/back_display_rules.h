// The back display's pure rules: frame conversion, contrast and the sleep-holder count.
#pragma once

#include <cstddef>
#include <cstdint>

// L8 (one byte per pixel) to the panel's 4 bits per pixel, first pixel of a pair in the low
// nibble. `pixels` is even.
void buffer_l8_to_l4(const uint8_t* l8, uint8_t* l4, size_t pixels);

// Contrast for a brightness override (0 to 100), from 1 to 118.
uint8_t back_display_brightness_to_contrast(uint8_t brightness);
// Contrast that a light level (0 to 10 and above) asks for, from 7 to 118.
uint8_t back_display_sensor_level_to_contrast(uint32_t level);
// The contrast in force: the sensor's when the override is automatic (255).
uint8_t back_display_contrast(int brightness_override, uint8_t sensor_contrast);

// The next sleep-holder count: one more, or one fewer but never below 0 (false when a release
// found no holder).
bool back_display_sleep_holders_update(uint32_t* holders, bool sleep);
