// The status lights service's settings file.
#pragma once

#include <cstdint>

#define STATUS_LIGHTS_SETTINGS_PATH "/data/config.json"
#define STATUS_LIGHTS_SETTINGS_KEY "brightness"

// The stored brightness of the calling thread's "/data/config.json": the default (automatic)
// when it is absent or not 0-100 or 255.
uint8_t status_lights_load_brightness();
