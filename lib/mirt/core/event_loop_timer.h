// Software timers run by an event loop. Every operation is called on the loop's thread and only
// records a request; the loop applies requests in order before it looks for expired timers, and
// only the last request made before that counts. Callbacks run on the loop's thread.
#pragma once

#include <cstdint>

#include "event_loop.h"

typedef struct MirtEventLoopTimer MirtEventLoopTimer;

typedef void (*MirtEventLoopTimerCallback)(void* context);

typedef enum : uint32_t {
    MirtEventLoopTimerTypeOnce = 0,
    MirtEventLoopTimerTypePeriodic = 1,
} MirtEventLoopTimerType;

typedef enum : uint32_t {
    MirtEventLoopTimerRequestNone = 0,
    MirtEventLoopTimerRequestStart = 1,
    MirtEventLoopTimerRequestStop = 2,
    MirtEventLoopTimerRequestFree = 3,
} MirtEventLoopTimerRequest;

MirtEventLoopTimer* mirt_event_loop_timer_alloc(MirtEventLoop* loop,
                                                MirtEventLoopTimerCallback callback,
                                                MirtEventLoopTimerType type, void* context);
// The memory is released once the loop has taken the request; no request may follow it.
void mirt_event_loop_timer_free(MirtEventLoopTimer* timer);
// (Re)starts with `interval` ticks counted from when the loop takes the request.
void mirt_event_loop_timer_start(MirtEventLoopTimer* timer, uint32_t interval);
// Starts again with the current interval.
void mirt_event_loop_timer_restart(MirtEventLoopTimer* timer);
void mirt_event_loop_timer_stop(MirtEventLoopTimer* timer);
// Ticks until the current period ends, 0 once it has.
uint32_t mirt_event_loop_timer_get_remaining_time(const MirtEventLoopTimer* timer);
uint32_t mirt_event_loop_timer_get_interval(const MirtEventLoopTimer* timer);
