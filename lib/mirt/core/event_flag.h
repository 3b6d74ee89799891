// Event flags: a word of 24 usable bits that threads wait on. An argument with a bit at or above
// bit 24 crashes. Event-loop levels: In = any bit set, Out = not all 24 bits set.
#pragma once

#include <cstdint>

#include "base.h"

constexpr uint32_t MIRT_EVENT_FLAG_BITS_MASK = 0x00FFFFFFu;

typedef struct MirtEventFlag MirtEventFlag;

// Not from an interrupt.
MirtEventFlag* mirt_event_flag_alloc();
// Not from an interrupt; crashes while an event loop watches it.
void mirt_event_flag_free(MirtEventFlag* flag);
// Returns the word after setting and notifies In when any requested bit is set. From an
// interrupt the set is deferred to the kernel's timer thread and the requested bits are
// returned, or MirtFlagErrorResource when the deferral queue is full.
uint32_t mirt_event_flag_set(MirtEventFlag* flag, uint32_t flags);
// Returns the word before clearing; notifies Out when a cleared bit was set.
uint32_t mirt_event_flag_clear(MirtEventFlag* flag, uint32_t flags);
uint32_t mirt_event_flag_get(MirtEventFlag* flag);
// options: MirtFlagWaitAny / MirtFlagWaitAll, optionally | MirtFlagNoClear. Returns the word as
// it was when the condition was met (then the requested bits are cleared unless NoClear, and Out
// is notified), or MirtFlagErrorTimeout (time-out > 0) / MirtFlagErrorResource (time-out 0).
// Not from an interrupt.
uint32_t mirt_event_flag_wait(MirtEventFlag* flag, uint32_t flags, uint32_t options,
                              MirtWait timeout);
