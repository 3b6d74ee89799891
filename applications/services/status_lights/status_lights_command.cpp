/*
 * Builds the two 12-byte StatusLights commands and maps a light level to an automatic brightness.
 * Each builder zeroes the whole buffer first, so every byte it does not set stays zero. The
 * brightness float goes in as its raw bits, lowest byte first: 0.5f gives 00 00 00 3F, then id 1
 * at byte 8.
 */
#include "status_lights_command.h"

#include <cstring>

#include "mirt/core/log.h"

void status_lights_command_preset(uint8_t out[STATUS_LIGHTS_COMMAND_SIZE],
                                  StatusLightsPreset preset, StatusLightsColor color) {
    memset(out, 0, STATUS_LIGHTS_COMMAND_SIZE);
    out[0] = preset;
    out[1] = color.b;
    out[2] = color.g;
    out[3] = color.r;
    out[4] = color.a;
    out[8] = StatusLightsCommandIdRunPreset;
}

void status_lights_command_brightness(uint8_t out[STATUS_LIGHTS_COMMAND_SIZE], float brightness) {
    memset(out, 0, STATUS_LIGHTS_COMMAND_SIZE);
    uint32_t bits = 0;
    memcpy(&bits, &brightness, sizeof bits);
    for (int i = 0; i < 4; i++) out[i] = (uint8_t)(bits >> (8 * i));
    out[8] = StatusLightsCommandIdSetBrightness;
}

uint8_t status_lights_auto_brightness(uint8_t light_level) {
    // Level 3 gives 255 / 10 = 25 + 5 = 30, and level 200 gives 1705, clamped to 90.
    const uint32_t value = light_level * 85u / 10u + 5u;
    const uint32_t clamped = value < 5 ? 5 : (value > 90 ? 90 : value);
    MIRT_LOG_D("StatusLights", "Light level: %d (clamped %d), brightness: %u", light_level,
               (int)clamped, (unsigned)value);
    return (uint8_t)clamped;
}
