// Battery arithmetic of the power service: the level from voltage and current, the voltage
// filter and the Normal / Low / Critical state machine. Pure functions.
#pragma once

#include <cstdint>

#include "power.h"

// Level in whole percent (0-100) from the battery voltage and current (positive: charging).
uint8_t power_get_battery_charge(float voltage_mv, int32_t current_ma, bool is_charging);

// The stored voltage after one more reading: the reading itself while nothing sensible is stored
// (below 2500 mV), else 0.9 of the stored value and 0.1 of the reading.
float power_battery_filter(float stored_mv, float reading_mv);

// The next state for a voltage (whole mV) and the charging flag.
PowerBatteryState power_battery_next_state(PowerBatteryState state, uint32_t voltage_mv,
                                           bool is_charging);

// The Start event of a state; its Stop event is one more.
PowerEventType power_battery_start_event(PowerBatteryState state);
