// The kinds of scene transition on the front display (see vesk_prepare_transition).
#pragma once

#include <cstdint>

typedef enum : uint8_t {
    VeskTransitionTypeDefault = 0,
    VeskTransitionTypeAutomatic = 1,
    VeskTransitionTypeSkip = 2,
    VeskTransitionTypeSelect = 3,
    VeskTransitionTypeWork = 4,
    VeskTransitionTypeRest = 5,
    VeskTransitionTypeWorkDone = 6,
    VeskTransitionTypeRestDone = 7,
    VeskTransitionTypeCount = 8,
} VeskTransitionType;
