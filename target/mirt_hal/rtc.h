// Real-time clock: wall-clock date and time.
#pragma once

#include <cstdint>

#include "datetime/datetime.h"

void mirt_hal_rtc_init();
void mirt_hal_rtc_get_datetime(DateTime* datetime);
void mirt_hal_rtc_set_datetime(const DateTime* datetime);
// Seconds since the Unix epoch of the stored date and time.
uint32_t mirt_hal_rtc_get_timestamp();
// Milliseconds since the Unix epoch of the stored date and time (the sub-second counter).
uint64_t mirt_hal_rtc_get_timestamp_ms();
// Sets the clock to `timestamp_ms` milliseconds since the Unix epoch.
void mirt_hal_rtc_set_timestamp_ms(uint64_t timestamp_ms);
