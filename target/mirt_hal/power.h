// Processor reset, sleep bookkeeping.
#pragma once

#include <cstdint>

[[noreturn]] void mirt_hal_power_reset();
[[noreturn]] void mirt_hal_cortex_system_reset();
void mirt_hal_power_insomnia_enter();
void mirt_hal_power_insomnia_exit();
bool mirt_hal_power_sleep_available();
uint8_t mirt_hal_power_insomnia_level();
