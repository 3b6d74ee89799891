// The ranges of the setup lists and how a stored configuration is fitted into them for display:
// the settings file and snapshots from other clients may hold any value, the lists accept only
// values inside their ranges and on their steps.
#pragma once

#include <cstdint>

#include "applications/services/vesk_timer/vesk_timer.h"

typedef struct {
    int32_t min;
    int32_t max;
    int32_t step;
} VeskSetupRange;

extern const VeskSetupRange VESK_SETUP_TIME_RANGE;    // simple timer, minutes
extern const VeskSetupRange VESK_SETUP_WORK_RANGE;    // minutes
extern const VeskSetupRange VESK_SETUP_REST_RANGE;    // minutes
extern const VeskSetupRange VESK_SETUP_CYCLES_RANGE;  // work intervals

// The nearest value on the range's steps (ties round up), clamped into the range.
int32_t vesk_setup_fit(int64_t value, const VeskSetupRange* range);
// A copy of `config` with every listed value fitted and an unknown mode shown as Off.
VeskTimerConfig vesk_setup_fit_config(const VeskTimerConfig* config);
