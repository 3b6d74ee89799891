// "Clock": shows the real-time clock's local date and time, centred on the front and the back
// display, refreshed every 500 ms. A short Back press (or the loader's exit signal) ends it.
#pragma once

#include <cstdint>

int32_t clock_app(void* args);
