// Mutexes, plain or recursive. The holder is recorded; only it may release. A mutex embeds an
// event-loop link: acquire notifies Out, release notifies In (In: free, Out: held).
#pragma once

#include "base.h"
#include "thread.h"

typedef enum {
    MirtMutexTypeNormal = 0,
    MirtMutexTypeRecursive = 1,
} MirtMutexType;

typedef struct MirtMutex MirtMutex;

// Not from an interrupt; another type crashes.
MirtMutex* mirt_mutex_alloc(MirtMutexType type);
// Not from an interrupt; crashes while an event loop watches it.
void mirt_mutex_free(MirtMutex* mutex);
// 0, -2 (time-out > 0 ran out), -3 (time-out 0 and taken), -6 from an interrupt. A recursive
// mutex may be taken again by its holder and must be released as often.
MirtStatus mirt_mutex_acquire(MirtMutex* mutex, MirtWait timeout);
// 0, -3 when the caller does not hold it, -6 from an interrupt.
MirtStatus mirt_mutex_release(MirtMutex* mutex);
// The holder or null; usable from interrupts.
MirtThreadId mirt_mutex_get_owner(MirtMutex* mutex);
