// The "front_display" command: test patterns straight to the panel and the brightness setting.
#pragma once

#include <cstdint>

typedef struct FrontDisplaySrv FrontDisplaySrv;

// Fills `frame` (72 x 16 x 3 bytes, blue, green, red) with a named pattern; false for an
// unknown name. "gradient": blue 3x + 10, green 15y + 5, red 2(x + y); "white", "black", "red",
// "green", "blue": plain.
bool front_display_pattern(const char* name, uint8_t* frame);

// Registers the command as soon as the command registry exists; returns at once.
void front_display_cli_register(FrontDisplaySrv* srv);
