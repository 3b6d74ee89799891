// "Power On" (appid "power_on"), started by the desktop at boot. It leaves on the exit signal.
// On the very first start (no "/data/done.txt") it first plays the welcome animations on both
// displays until Start is pressed (which records the first start as done) or Back is held (or
// 15 minutes pass), which switches the device off.
#pragma once

#include <cstdint>

int32_t power_on_app(void* args);
