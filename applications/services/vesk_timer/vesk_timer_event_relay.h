// Hands the timer's events from the service thread to a slower reader without ever blocking the
// service: events go into a small queue; when it is full, the latest Tick is latched (a newer one
// replaces it) and other events are dropped with a log line.
#pragma once

#include <cstdint>

#include "vesk_timer.h"

typedef struct VeskTimerEventRelay VeskTimerEventRelay;

VeskTimerEventRelay* vesk_timer_event_relay_alloc(uint32_t capacity);
void vesk_timer_event_relay_free(VeskTimerEventRelay* relay);
// Publisher side (a pubsub callback; `relay` is the context): never waits.
void vesk_timer_event_relay_push(const void* event, void* relay);
// Reader side: the next queued event, else the latched Tick; false when none came within
// `timeout_ms`.
bool vesk_timer_event_relay_pop(VeskTimerEventRelay* relay, VeskTimerEvent* event,
                                uint32_t timeout_ms);
// Events dropped so far (not counting Ticks replaced by newer ones).
uint32_t vesk_timer_event_relay_dropped(VeskTimerEventRelay* relay);
