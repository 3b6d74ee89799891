/*
 * Turns charger readings into a battery level and a battery state. The level comes from a
 * piecewise-linear lookup of the voltage in two tables, one measured at a light load and one at a
 * heavy load, blended by the actual current; charging uses a second pair of tables. The stored
 * voltage is smoothed by a first-order filter, and the state machine has hysteresis so that a
 * voltage near a threshold does not flip the state.
 */
#include "power_battery.h"

#include <cmath>
#include <cstdlib>

namespace {

constexpr int kPoints = 21;

// Battery voltage in mV at 0 %, 5 %, ... 100 %, measured at 300 mA and 2500 mA.
constexpr float vbat_load_low[kPoints] = {2600, 2973, 3117, 3213, 3309, 3394, 3462,
                                          3528, 3575, 3644, 3707, 3757, 3799, 3835,
                                          3872, 3929, 3989, 4036, 4061, 4086, 4200};
constexpr float vbat_load_high[kPoints] = {2600, 2852, 3003, 3104, 3199, 3282, 3347,
                                           3405, 3459, 3511, 3563, 3614, 3662, 3706,
                                           3749, 3798, 3853, 3899, 3933, 3969, 4200};
constexpr float vbat_charge_low[kPoints] = {3000, 3335, 3418, 3475, 3513, 3560, 3609,
                                            3657, 3697, 3736, 3777, 3820, 3868, 3911,
                                            3947, 3990, 4043, 4086, 4110, 4146, 4240};
constexpr float vbat_charge_high[kPoints] = {3000, 3465, 3533, 3578, 3621, 3666, 3714,
                                             3759, 3799, 3845, 3892, 3937, 3980, 4020,
                                             4063, 4116, 4175, 4200, 4300, 4300, 4300};

// Entries are 5 % apart, so the segment index times 5 plus the fraction within the segment gives
// the percent. Example: 3400 mV in vbat_load_low lies between 3394 and 3462 (i = 5), giving 25 + 5
// * 6 / 68 = 25.44. A segment is used only when its upper end exceeds the voltage, so the equal
// 4300 entries are never divided by.
float table_percent(const float* table, float voltage) {
    if (voltage <= table[0]) return 0;
    for (int i = 0; i < kPoints - 1; i++) {
        if (table[i + 1] > voltage) {
            return 5.0f * i + 5.0f * (voltage - table[i]) / (table[i + 1] - table[i]);
        }
    }
    return 100;
}

}  // namespace

uint8_t power_get_battery_charge(float voltage_mv, int32_t current_ma, bool is_charging) {
    const bool charge_tables = is_charging && current_ma > 0;
    const float low = table_percent(charge_tables ? vbat_charge_low : vbat_load_low, voltage_mv);
    const float high = table_percent(charge_tables ? vbat_charge_high : vbat_load_high, voltage_mv);
    const float current = std::fabs(static_cast<float>(current_ma));
    // Blends linearly between the 300 mA and 2500 mA lookups: at 1400 mA the weight is 0.5, so 20
    // % and 30 % give 25 %. Currents outside that range extrapolate, the clamps keep the result
    // within 0-100, and the cast truncates, so 25.9 becomes 25.
    float percent = low + (high - low) * (current - 300.0f) / 2200.0f;
    if (percent > 100) percent = 100;
    if (percent < 0) percent = 0;
    return static_cast<uint8_t>(percent);
}

float power_battery_filter(float stored_mv, float reading_mv) {
    if (stored_mv < 2500) return reading_mv;
    return 0.9f * stored_mv + 0.1f * reading_mv;
}

PowerBatteryState power_battery_next_state(PowerBatteryState state, uint32_t voltage_mv,
                                           bool is_charging) {
    // Leaving Low or Critical for Normal needs more than 3500 mV, well above the 3299 mV that
    // enters Low, so a voltage hovering near a threshold does not toggle the state. Charging
    // always gives Normal.
    if (is_charging) return PowerBatteryStateNormal;
    switch (state) {
        case PowerBatteryStateNormal:
            if (voltage_mv <= 3099) return PowerBatteryStateCritical;
            if (voltage_mv <= 3299) return PowerBatteryStateLow;
            return state;
        case PowerBatteryStateLow:
            if (voltage_mv > 3500) return PowerBatteryStateNormal;
            if (voltage_mv <= 3099) return PowerBatteryStateCritical;
            return state;
        case PowerBatteryStateCritical:
            if (voltage_mv > 3500) return PowerBatteryStateNormal;
            // From Critical, 3300 mV stays Critical and 3301 mV moves to Low.
            if (voltage_mv >= 3301) return PowerBatteryStateLow;
            return state;
    }
    return state;
}

PowerEventType power_battery_start_event(PowerBatteryState state) {
    switch (state) {
        case PowerBatteryStateLow:
            return PowerEventBatteryLowStart;
        case PowerBatteryStateCritical:
            return PowerEventBatteryCriticalStart;
        case PowerBatteryStateNormal:
            break;
    }
    return PowerEventBatteryNormalStart;
}
