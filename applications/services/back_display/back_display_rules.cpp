/*
 * Stateless rules for the back panel: packing luminance pairs into nibbles, mapping a brightness
 * override or a light level to panel contrast, and counting sleep holders.
 */
#include "back_display_rules.h"

#include <cmath>

#include "back_display.h"
#include "front_display/display_common.h"

void buffer_l8_to_l4(const uint8_t* l8, uint8_t* l4, size_t pixels) {
    for (size_t k = 0; k < pixels / 2; k++) {
        // The high nibble of each source byte is kept, so the low four bits of luminance are
        // dropped.
        l4[k] = (uint8_t)((l8[2 * k + 1] & 0xF0) | (l8[2 * k] >> 4));
    }
}

uint8_t back_display_brightness_to_contrast(uint8_t brightness) {
    const uint32_t percent = brightness > 100 ? 100 : brightness;
    // 0 gives 1, 50 gives 5850 / 100 + 1 = 59, and 100 gives 118.
    return (uint8_t)(percent * 117 / 100 + 1);
}

uint8_t back_display_sensor_level_to_contrast(uint32_t level) {
    const uint32_t l = level > 10 ? 10 : level;
    // The result is truncated: level 0 gives 7.14, so 7, and level 4 gives about 21.97, so 21.
    float value = 7.1433773f * powf(1.3242648f, (float)l);
    uint32_t contrast = (uint32_t)value;
    if (contrast < 1) contrast = 1;
    if (contrast > 118) contrast = 118;
    return (uint8_t)contrast;
}

uint8_t back_display_contrast(int brightness_override, uint8_t sensor_contrast) {
    if (brightness_override == BACK_DISPLAY_BRIGHTNESS_AUTO) return sensor_contrast;
    // Any value other than 255 is sanitized and then capped at 100 before the linear mapping.
    return back_display_brightness_to_contrast(display_brightness_sanitize(brightness_override));
}

bool back_display_sleep_holders_update(uint32_t* holders, bool sleep) {
    if (sleep) {
        (*holders)++;
        return true;
    }
    // A release with no holder leaves the count at 0 and reports false.
    if (*holders == 0) return false;
    (*holders)--;
    return true;
}
