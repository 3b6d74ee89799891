// Real-time clock: wall-clock date and time.
#pragma once

#include <cstdint>

#include "datetime/datetime.h"

void mirt_hal_rtc_init();
void mirt_hal_rtc_get_datetime(DateTime* datetime);
void mirt_hal_rtc_set_datetime(const DateTime* datetime);
// Seconds since the Unix epoch of the stored date and time.
uint32_t mirt_hal_rtc_get_timestamp();
