/*
 * Defines the setup lists' ranges and snaps arbitrary stored values onto them.
 */
#include "vesk_setup_values.h"

#include "mirt/core/check.h"

const VeskSetupRange VESK_SETUP_TIME_RANGE = {5, 1440, 5};
const VeskSetupRange VESK_SETUP_WORK_RANGE = {5, 480, 5};
const VeskSetupRange VESK_SETUP_REST_RANGE = {5, 480, 5};
const VeskSetupRange VESK_SETUP_CYCLES_RANGE = {2, 35, 1};

int32_t vesk_setup_fit(int64_t value, const VeskSetupRange* range) {
    mirt_check(range && range->step > 0 && range->max >= range->min);
    if (value <= range->min) return range->min;
    if (value >= range->max) return range->max;
    const int64_t offset = value - range->min;
    // Adding half a step before dividing picks the nearest step; with min 5 and step 5, value 12
    // gives offset 7, (7 + 2) / 5 = 1, fitted 10, and value 13 gives (8 + 2) / 5 = 2, fitted 15.
    const int64_t steps = (offset + range->step / 2) / range->step;
    const int64_t fitted = range->min + steps * range->step;
    // When max is not on the step grid, rounding up could pass it.
    return fitted > range->max ? range->max : static_cast<int32_t>(fitted);
}

VeskTimerConfig vesk_setup_fit_config(const VeskTimerConfig* config) {
    mirt_check(config);
    VeskTimerConfig fitted = *config;
    if (fitted.mode >= VeskTimerModeMax) fitted.mode = VeskTimerModeInfinite;
    fitted.time_mn = vesk_setup_fit(config->time_mn, &VESK_SETUP_TIME_RANGE);
    fitted.work_time_mn = vesk_setup_fit(config->work_time_mn, &VESK_SETUP_WORK_RANGE);
    fitted.rest_time_mn = vesk_setup_fit(config->rest_time_mn, &VESK_SETUP_REST_RANGE);
    fitted.cycle_count = vesk_setup_fit(config->cycle_count, &VESK_SETUP_CYCLES_RANGE);
    return fitted;
}
