// What the two display services share: the stored brightness (0 to 100, 255 automatic) and its
// command-line form, and registering a command once the command registry exists.
#pragma once

#include <cstdint>

#include "cli/cli.h"

constexpr uint8_t DISPLAY_BRIGHTNESS_AUTO = 255;

// 0 to 100 and 255 stay; anything else is clamped into 0 to 100.
uint8_t display_brightness_sanitize(int32_t stored);
// "/data/config.json" key "brightness" of the calling service, sanitized; 255 when missing (a
// missing file is not created).
uint8_t display_brightness_load();
// Writes it back; false (logged by the caller) when the file could not be written.
bool display_brightness_save(uint8_t brightness);
// "auto" or a number (above 100 counts as 100); false for anything else.
bool display_brightness_parse(const char* word, uint8_t* out);

// The light level a light sensor event carries; false for events of other types.
bool display_light_event_level(const void* message, uint32_t* level);
// Subscribes `callback` to the light sensor's level events (waits until that channel exists).
void display_light_sensor_subscribe(void (*callback)(const void* message, void* context),
                                    void* context);

void display_cli_print(PipeSide* pipe, const char* text);
// Registers `name` from a short-lived helper thread, so that the service's loop runs at once
// even when the command registry comes later.
void display_cli_register_later(const char* name, CliCommandExecuteCallback callback,
                                void* context);
