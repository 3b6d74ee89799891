// Hands the timer service's events to the Vesk app without ever blocking the service: the
// subscriber (service thread) latches the latest value of each kind and queues one custom
// event per kind that is not yet waiting; when the app's queue is full the event is dropped with
// a log line (the value stays latched and the next event of that kind queues again).
#pragma once

#include <cstdint>

#include "applications/services/vesk_timer/vesk_timer.h"
#include "mirt/core/message_queue.h"
#include "mirt/core/mutex.h"

// Custom events of the app's scenes that carry timer events (the app's queue holds uint32).
typedef enum : uint32_t {
    VeskCustomEventTimerTick = 100,
    VeskCustomEventTimerModeChanged = 101,
    VeskCustomEventTimerStateChanged = 102,
    VeskCustomEventTimerIntervalEnded = 103,
    VeskCustomEventTimerPaused = 104,
    VeskCustomEventTimerSkip = 105,
    VeskCustomEventTimeIncrement = 106,
    VeskCustomEventTimeDecrement = 107,
    VeskCustomEventStartPressed = 108,
    VeskCustomEventStartReleased = 109,
    VeskCustomEventStartShortPressed = 110,
    VeskCustomEventReturnToStart = 111,
} VeskCustomEvent;

typedef struct {
    VeskTimerTime time;
    VeskTimerMode mode;
    VeskTimerState state;
    bool is_force_ended;
    bool is_paused;
} VeskEventValues;

typedef struct {
    MirtMutex* mutex;
    MirtMessageQueue* queue;  // the app's custom events (uint32)
    uint32_t waiting;         // bit (event - 100) per kind queued and not yet taken
    uint32_t dropped;
    VeskEventValues values;
} VeskEventLatch;

VeskEventLatch* vesk_event_latch_alloc(MirtMessageQueue* queue);
void vesk_event_latch_free(VeskEventLatch* latch);
// The pubsub callback (context: the latch); any thread, never waits for the queue.
void vesk_event_latch_feed(const void* message, void* context);
// App thread: the latched values, marking `event`'s kind as taken.
VeskEventValues vesk_event_latch_take(VeskEventLatch* latch, uint32_t event);
uint32_t vesk_event_latch_get_dropped(VeskEventLatch* latch);
