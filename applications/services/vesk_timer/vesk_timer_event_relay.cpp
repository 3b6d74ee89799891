// The event relay (see vesk_timer_event_relay.h).
#include "vesk_timer_event_relay.h"

#include "mirt/core/check.h"
#include "mirt/core/log.h"
#include "mirt/core/memmgr.h"
#include "mirt/core/message_queue.h"
#include "mirt/core/mutex.h"
#include "vesk_timer_machine.h"

struct VeskTimerEventRelay {
    MirtMessageQueue* queue;
    MirtMutex* mutex;  // guards the latch and the count
    VeskTimerEvent latched_tick;
    bool has_latched_tick;
    uint32_t dropped;
};

VeskTimerEventRelay* vesk_timer_event_relay_alloc(uint32_t capacity) {
    mirt_check(capacity > 0);
    auto* relay = mirt_new_zeroed<VeskTimerEventRelay>();
    relay->queue = mirt_message_queue_alloc(capacity, sizeof(VeskTimerEvent));
    relay->mutex = mirt_mutex_alloc(MirtMutexTypeNormal);
    return relay;
}

void vesk_timer_event_relay_free(VeskTimerEventRelay* relay) {
    mirt_check(relay);
    mirt_message_queue_free(relay->queue);
    mirt_mutex_free(relay->mutex);
    mirt_free(relay);
}

void vesk_timer_event_relay_push(const void* message, void* context) {
    auto* relay = static_cast<VeskTimerEventRelay*>(context);
    const auto* event = static_cast<const VeskTimerEvent*>(message);
    mirt_mutex_acquire(relay->mutex, MirtWaitForever);
    // Once the queue overflowed, nothing queues behind the latch until the reader took it, so
    // the reader never sees an older Tick after a newer event.
    const bool queued =
        !relay->has_latched_tick && mirt_message_queue_put(relay->queue, event, 0) == MirtStatusOk;
    const bool dropped = !queued && event->type != VeskTimerEventTypeTick;
    if (!queued && !dropped) {
        relay->latched_tick = *event;
        relay->has_latched_tick = true;
    }
    if (dropped) relay->dropped++;
    mirt_mutex_release(relay->mutex);
    if (dropped) MIRT_LOG_W(VESK_TIMER_TAG, "Event reader behind: dropped event %u", event->type);
}

bool vesk_timer_event_relay_pop(VeskTimerEventRelay* relay, VeskTimerEvent* event,
                                uint32_t timeout_ms) {
    mirt_check(relay && event);
    // The latch holds what came after the queue filled: take the queue first.
    if (mirt_message_queue_get(relay->queue, event, 0) == MirtStatusOk) return true;
    mirt_mutex_acquire(relay->mutex, MirtWaitForever);
    const bool latched = relay->has_latched_tick;
    if (latched) *event = relay->latched_tick;
    relay->has_latched_tick = false;
    mirt_mutex_release(relay->mutex);
    if (latched) return true;
    return mirt_message_queue_get(relay->queue, event, timeout_ms) == MirtStatusOk;
}

uint32_t vesk_timer_event_relay_dropped(VeskTimerEventRelay* relay) {
    mirt_check(relay);
    mirt_mutex_acquire(relay->mutex, MirtWaitForever);
    const uint32_t dropped = relay->dropped;
    mirt_mutex_release(relay->mutex);
    return dropped;
}
