// Kernel software timers: callbacks run in the kernel's timer thread "TimersSrv", not in the
// thread that started the timer. For short protocol time-outs; services prefer event-loop
// timers.
#pragma once

#include <cstdint>

#include "base.h"

typedef struct MirtTimer MirtTimer;

typedef void (*MirtTimerCallback)(void* context);

typedef enum {
    MirtTimerTypeOnce = 0,
    MirtTimerTypePeriodic = 1,
} MirtTimerType;

// callback non-null; not from an interrupt.
MirtTimer* mirt_timer_alloc(MirtTimerCallback callback, MirtTimerType type, void* context);
// Stops the timer, flushes the timer thread (so the callback is neither running nor pending)
// and frees it. Not from an interrupt or from the timer thread.
void mirt_timer_free(MirtTimer* timer);
// (Re)starts with the period `ticks` (0 < ticks < MirtWaitForever, else crash). Returns 0.
MirtStatus mirt_timer_start(MirtTimer* timer, uint32_t ticks);
MirtStatus mirt_timer_stop(MirtTimer* timer);
bool mirt_timer_is_running(MirtTimer* timer);
// Waits until the timer thread has processed everything queued before the call.
void mirt_timer_flush();
