// The 12-byte commands of the StatusLights channel (little-endian, unused bytes zero): an 8-byte
// payload, the command id at offset 8, three zero bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "status_lights.h"

constexpr size_t STATUS_LIGHTS_COMMAND_SIZE = 12;

typedef enum : uint8_t {
    StatusLightsCommandIdRunPreset = 0,      // payload: preset, colour b g r a
    StatusLightsCommandIdSetBrightness = 1,  // payload: float 0.0 to 1.0
} StatusLightsCommandId;

void status_lights_command_preset(uint8_t out[STATUS_LIGHTS_COMMAND_SIZE],
                                  StatusLightsPreset preset, StatusLightsColor color);
void status_lights_command_brightness(uint8_t out[STATUS_LIGHTS_COMMAND_SIZE], float brightness);
// The automatic brightness for a light level 0-10: floor(level x 85 / 10) + 5, clamped to 5-90.
uint8_t status_lights_auto_brightness(uint8_t light_level);
