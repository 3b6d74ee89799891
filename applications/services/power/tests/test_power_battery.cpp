// Battery arithmetic: the level tables, the voltage filter and the battery state machine.
#include <gtest/gtest.h>

#include <cstdlib>

#include "power/power_battery.h"

namespace {

TEST(PowerBatteryCharge, LevelsFromVoltageAndCurrent) {
    const struct {
        float voltage;
        int32_t current;
        bool charging;
        uint8_t level;
    } cases[] = {
        {3575, -300, false, 40},   // the 40 % point of the low table
        {3575, -2500, false, 51},  // 50 + 5 * (3575 - 3563) / (3614 - 3563)
        {3575, 0, false, 38},      // extrapolated below the low table
        {2600, -300, false, 0},    // at the first entry
        {2500, -300, false, 0},   {4200, -300, false, 100},  // no entry above
        {4300, 2500, true, 100},  {3697, 300, true, 40},  // charging tables need a positive current
        {3697, -300, true, 49},  // charging flag with a negative current: load tables
        {2650, 0, false, 0},     // extrapolated at 0 mA, truncated
        {4150, 2500, true, 77},   {4100, -5000, false, 100},  // extrapolated above 100 is clamped
    };
    for (const auto& c : cases) {
        EXPECT_EQ(power_get_battery_charge(c.voltage, c.current, c.charging), c.level)
            << c.voltage << " mV " << c.current << " mA";
    }
}

TEST(PowerBatteryFilter, TakesTheFirstReadingThenMovesATenthOfTheWay) {
    EXPECT_FLOAT_EQ(power_battery_filter(0, 3700), 3700);
    EXPECT_FLOAT_EQ(power_battery_filter(2499, 3700), 3700);
    EXPECT_FLOAT_EQ(power_battery_filter(3700, 3800), 3710);
}

TEST(PowerBatteryFilter, NoisyReadingsDoNotMoveTheLevel) {
    // Readings 20 mV around a steady 3700 mV: the level taken from the filtered voltage stays,
    // where the level of each raw reading would change nearly every second.
    float stored = 0;
    uint32_t seed = 7;
    int filtered_changes = 0, raw_changes = 0;
    uint8_t last_filtered = 0, last_raw = 0;
    for (int i = 0; i < 600; i++) {
        seed = seed * 1103515245u + 12345u;
        const float reading = 3700.0f + static_cast<float>((seed >> 8) % 41) - 20.0f;
        stored = power_battery_filter(stored, reading);
        const uint8_t filtered = power_get_battery_charge(stored, -300, false);
        const uint8_t raw = power_get_battery_charge(reading, -300, false);
        if (i > 0 && filtered != last_filtered) filtered_changes++;
        if (i > 0 && raw != last_raw) raw_changes++;
        last_filtered = filtered;
        last_raw = raw;
    }
    EXPECT_GT(raw_changes, 300);
    EXPECT_LT(filtered_changes, 30);
}

TEST(PowerBatteryState, Transitions) {
    const PowerBatteryState N = PowerBatteryStateNormal, L = PowerBatteryStateLow,
                            C = PowerBatteryStateCritical;
    const struct {
        PowerBatteryState from;
        uint32_t voltage;
        bool charging;
        PowerBatteryState to;
    } cases[] = {
        {N, 3300, false, N}, {N, 3299, false, L}, {N, 3200, false, L}, {N, 3100, false, L},
        {N, 3099, false, C}, {L, 3400, false, L}, {L, 3500, false, L}, {L, 3501, false, N},
        {L, 3099, false, C}, {C, 3300, false, C}, {C, 3301, false, L}, {C, 3501, false, N},
        {C, 3000, true, N},  {L, 3000, true, N},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(power_battery_next_state(c.from, c.voltage, c.charging), c.to)
            << power_battery_state_name(c.from) << " at " << c.voltage;
    }
}

TEST(PowerBatteryState, EventsAndNames) {
    EXPECT_EQ(power_battery_start_event(PowerBatteryStateNormal), PowerEventBatteryNormalStart);
    EXPECT_EQ(power_battery_start_event(PowerBatteryStateLow), PowerEventBatteryLowStart);
    EXPECT_EQ(power_battery_start_event(PowerBatteryStateCritical), PowerEventBatteryCriticalStart);
    EXPECT_STREQ(power_battery_state_name(PowerBatteryStateLow), "Low");
    EXPECT_STREQ(power_battery_state_name(static_cast<PowerBatteryState>(9)), "Unknown");
}

}  // namespace
