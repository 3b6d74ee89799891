// Common status codes and time-out conventions of the core runtime.
#pragma once

#include <cstddef>
#include <cstdint>

typedef enum {
    MirtStatusOk = 0,
    MirtStatusError = -1,
    MirtStatusErrorTimeout = -2,
    MirtStatusErrorResource = -3,
    MirtStatusErrorParameter = -4,
    MirtStatusErrorNoMemory = -5,
    MirtStatusErrorISR = -6,
} MirtStatus;

// A time-out in kernel ticks; one tick is one millisecond.
typedef uint32_t MirtWait;
constexpr MirtWait MirtWaitForever = 0xFFFFFFFFu;

// Wait options shared by thread flags and event flags.
constexpr uint32_t MirtFlagWaitAny = 0u;
constexpr uint32_t MirtFlagWaitAll = 1u;
constexpr uint32_t MirtFlagNoClear = 2u;
// Error results of the flag functions, as unsigned values.
constexpr uint32_t MirtFlagError = 0x80000000u;
constexpr uint32_t MirtFlagErrorTimeout = (uint32_t)MirtStatusErrorTimeout;
constexpr uint32_t MirtFlagErrorResource = (uint32_t)MirtStatusErrorResource;
constexpr uint32_t MirtFlagErrorParameter = (uint32_t)MirtStatusErrorParameter;
constexpr uint32_t MirtFlagErrorISR = (uint32_t)MirtStatusErrorISR;

#define MIRT_ARRAY_SIZE(a) (sizeof(a) / sizeof((a)[0]))
