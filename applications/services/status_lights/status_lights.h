// The status lights service: the lights hang on the network co-processor, which runs the light
// presets it is sent on the intercom StatusLights channel. The service keeps the brightness (a
// percentage, or automatic from the ambient light level), saves it, follows the light sensor in
// automatic mode and forwards presets (record "status_lights").
#pragma once

#include <cstdint>

#define RECORD_STATUS_LIGHTS "status_lights"

constexpr uint8_t STATUS_LIGHTS_BRIGHTNESS_AUTO = 255;

typedef struct StatusLights StatusLights;

typedef enum : uint8_t {
    StatusLightsPresetOff = 0,
    StatusLightsPresetStaticColor = 1,
    StatusLightsPresetFade = 2,
    StatusLightsPresetRainbowGradient = 3,
    StatusLightsPresetBlink = 4,
    StatusLightsPresetCount = 5,
} StatusLightsPreset;

// A colour as the lights take it: bytes b, g, r, a.
typedef struct {
    uint8_t b;
    uint8_t g;
    uint8_t r;
    uint8_t a;
} StatusLightsColor;

// Service entry (thread "StatusLightsSrv").
int32_t status_lights_srv(void* context);

// 0-100 percent or 255 (automatic); 101-254 is a fatal check failure. Stored and saved.
void status_lights_set_brightness(StatusLights* lights, uint8_t brightness);
uint8_t status_lights_get_brightness(StatusLights* lights);
// Preset 0-4 (anything else is a fatal check failure).
void status_lights_run_preset(StatusLights* lights, StatusLightsPreset preset,
                              StatusLightsColor color);

bool status_lights_brightness_is_valid(int32_t brightness);
