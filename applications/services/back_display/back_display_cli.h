// The "back_display" command: test patterns, brightness, sleep and wake.
#pragma once

#include <cstdint>

typedef struct BackDisplaySrv BackDisplaySrv;

// Fills `frame` (160 x 80 bytes of L8) with a named pattern; false for an unknown name.
// "gradient": pixel (x, y) is ((x / 10) + (y / 20) * 16) * 16 mod 256, so each 10 x 20 block is
// one level; "white", "black": plain.
bool back_display_pattern(const char* name, uint8_t* frame);

void back_display_cli_register(BackDisplaySrv* srv);
