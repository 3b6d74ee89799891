// The status lights service's settings file.
#pragma once

#include <cstdint>

#include "applications/services/storage/storage.h"

#define STATUS_LIGHTS_SETTINGS_PATH "/data/config.json"
#define STATUS_LIGHTS_SETTINGS_KEY "brightness"

// The stored brightness of the calling thread's "/data/config.json": the default (automatic)
// when it is absent or not 0-100 or 255. A missing file is left missing (a fresh device writes
// nothing at start); an absent key in a file is stored with the default by the read;
// `replaced` tells that a stored value was out of range and must be written again.
uint8_t status_lights_load_brightness(Storage* storage, bool* replaced);
