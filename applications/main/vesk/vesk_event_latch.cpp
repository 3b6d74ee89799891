/*
 * Turns the timer service's events into at most one queued custom event per kind for the app
 * thread. The feed stores each event's value in the latch under the mutex and sets that kind's
 * waiting bit before queuing. When the app handles the custom event it calls take, which clears
 * the bit and copies all latched values. A failed non-blocking put clears the bit again, so a
 * later event of that kind can queue.
 */
#include "vesk_event_latch.h"

#include "mirt/core/check.h"
#include "mirt/core/log.h"
#include "mirt/core/memmgr.h"

namespace {

constexpr const char* kTag = "VeskApp";

uint32_t bit_of(uint32_t event) {
    // Maps custom events 100 to 104 onto bits 0 to 4; for example VeskCustomEventTimerPaused (104)
    // gives 1u << 4 = 16.
    return 1u << (event - VeskCustomEventTimerTick);
}

}  // namespace

VeskEventLatch* vesk_event_latch_alloc(MirtMessageQueue* queue) {
    mirt_check(queue);
    auto* latch = static_cast<VeskEventLatch*>(mirt_calloc(1, sizeof(VeskEventLatch)));
    latch->mutex = mirt_mutex_alloc(MirtMutexTypeNormal);
    latch->queue = queue;
    return latch;
}

void vesk_event_latch_free(VeskEventLatch* latch) {
    mirt_check(latch);
    mirt_mutex_free(latch->mutex);
    mirt_free(latch);
}

void vesk_event_latch_feed(const void* message, void* context) {
    auto* latch = static_cast<VeskEventLatch*>(context);
    const auto* event = static_cast<const VeskTimerEvent*>(message);
    mirt_check(latch && event);
    uint32_t custom = 0;
    mirt_check(mirt_mutex_acquire(latch->mutex, MirtWaitForever) == MirtStatusOk);
    switch (event->type) {
        case VeskTimerEventTypeTick:
            latch->values.time = event->time;
            custom = VeskCustomEventTimerTick;
            break;
        case VeskTimerEventTypeModeChanged:
            latch->values.mode = event->mode;
            custom = VeskCustomEventTimerModeChanged;
            break;
        case VeskTimerEventTypeStateChanged:
            latch->values.state = event->state;
            custom = VeskCustomEventTimerStateChanged;
            break;
        case VeskTimerEventTypeIntervalEnded:
            latch->values.is_force_ended = event->is_force_ended;
            custom = VeskCustomEventTimerIntervalEnded;
            break;
        case VeskTimerEventTypeTimerPaused:
            latch->values.is_paused = event->timer_paused.is_paused;
            custom = VeskCustomEventTimerPaused;
            break;
        default:  // UserInteracted and anything newer: not shown by the app
            break;
    }
    // If the kind is already waiting, the value stored above is what the pending event will read
    // when taken, so no second entry is queued.
    bool queue_it = custom != 0 && (latch->waiting & bit_of(custom)) == 0;
    if (queue_it) latch->waiting |= bit_of(custom);
    mirt_check(mirt_mutex_release(latch->mutex) == MirtStatusOk);
    if (!queue_it) return;
    // The put runs outside the mutex with a zero timeout, so the service thread never waits on the
    // app's queue and never holds the lock while calling it.
    if (mirt_message_queue_put(latch->queue, &custom, 0) != MirtStatusOk) {
        mirt_check(mirt_mutex_acquire(latch->mutex, MirtWaitForever) == MirtStatusOk);
        latch->waiting &= ~bit_of(custom);
        latch->dropped++;
        mirt_check(mirt_mutex_release(latch->mutex) == MirtStatusOk);
        MIRT_LOG_W(kTag, "Event queue full, dropped timer event %lu", (unsigned long)custom);
    }
}

VeskEventValues vesk_event_latch_take(VeskEventLatch* latch, uint32_t event) {
    mirt_check(latch && event >= VeskCustomEventTimerTick && event <= VeskCustomEventTimerPaused);
    mirt_check(mirt_mutex_acquire(latch->mutex, MirtWaitForever) == MirtStatusOk);
    // Clearing the bit before copying means an event arriving just after this queues anew, so its
    // value still reaches the app.
    latch->waiting &= ~bit_of(event);
    VeskEventValues values = latch->values;
    mirt_check(mirt_mutex_release(latch->mutex) == MirtStatusOk);
    return values;
}

uint32_t vesk_event_latch_get_dropped(VeskEventLatch* latch) {
    mirt_check(latch);
    mirt_check(mirt_mutex_acquire(latch->mutex, MirtWaitForever) == MirtStatusOk);
    uint32_t dropped = latch->dropped;
    mirt_check(mirt_mutex_release(latch->mutex) == MirtStatusOk);
    return dropped;
}
