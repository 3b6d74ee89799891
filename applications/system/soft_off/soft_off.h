// "Software Power Off" (appid "soft_off"), the application of the Off switch position: the back
// display sleeps and the front plays the turn-off animation once, its last frame staying until
// the exit signal. It switches nothing off itself.
#pragma once

#include <cstdint>

int32_t soft_off_app(void* args);
