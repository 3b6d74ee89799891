/*
 * Timer operations, all on the loop's thread, only queue a request: make_request moves the timer
 * to the back of the loop's timer queue with its new request and raises the timer flag.
 * mirt_event_loop_process_timer_queue later applies the queued requests in order, first taking
 * each timer off the active list, so a start counts its interval from the tick at that moment and
 * a free releases the memory. The active list stays sorted by time left, so
 * mirt_event_loop_process_expired_timers and mirt_event_loop_get_timer_wait_time only look at its
 * first timer. A due timer with a queued stop or free does not fire.
 */
#include "event_loop_timer.h"

#include "check.h"
#include "event_loop_i.h"
#include "kernel.h"

namespace {

// Uses wrapping unsigned subtraction, so a period that spans the 32-bit tick wrap still gives the
// right time left.
uint32_t time_left(const MirtEventLoopTimer* timer, uint32_t now) {
    return mirt_event_loop_time_left(timer->start_time, timer->interval, now);
}

// Keeps the active list ordered by time left; equal time left keeps start order.
void insert_active(MirtEventLoop* loop, MirtEventLoopTimer* timer, uint32_t now) {
    const uint32_t left = time_left(timer, now);
    MirtEventLoopTimer* position = loop->timer_list.last;
    // Walks back from the end past every timer with more time left; a timer with equal time left
    // stays ahead. Example: time left 5, 10, 20 and a new 10 inserts it after the existing 10.
    while (position && time_left(position, now) > left) {
        position = MirtEventLoopTimerList::prev_of(position);
    }
    loop->timer_list.insert_after(position, timer);
}

void make_request(MirtEventLoopTimer* timer, MirtEventLoopTimerRequest request) {
    mirt_check(timer);
    MirtEventLoop* loop = timer->owner;
    mirt_event_loop_check_thread(loop);
    // A timer already queued is moved to the back with the new request, so the queue holds each
    // timer at most once and only its latest request is applied. Nothing may follow a queued free.
    if (MirtEventLoopTimerQueue::contains(timer)) {
        mirt_check(timer->request != MirtEventLoopTimerRequestFree);
        loop->timer_queue.remove(timer);
    }
    timer->request = request;
    loop->timer_queue.push_back(timer);
    mirt_event_loop_raise(loop, MirtEventLoopFlagTimer);
}

}  // namespace

MirtEventLoopTimer* mirt_event_loop_timer_alloc(MirtEventLoop* loop,
                                                MirtEventLoopTimerCallback callback,
                                                MirtEventLoopTimerType type, void* context) {
    mirt_event_loop_check_thread(loop);
    mirt_check(callback);
    mirt_check(type == MirtEventLoopTimerTypeOnce || type == MirtEventLoopTimerTypePeriodic);
    MirtEventLoopTimer* timer = mirt_new_zeroed<MirtEventLoopTimer>();
    timer->owner = loop;
    timer->callback = callback;
    timer->context = context;
    timer->periodic = type == MirtEventLoopTimerTypePeriodic;
    return timer;
}

void mirt_event_loop_timer_free(MirtEventLoopTimer* timer) {
    make_request(timer, MirtEventLoopTimerRequestFree);
}

void mirt_event_loop_timer_start(MirtEventLoopTimer* timer, uint32_t interval) {
    make_request(timer, MirtEventLoopTimerRequestStart);
    // Written after queuing; it is read only when the loop applies the start.
    timer->next_interval = interval;
}

void mirt_event_loop_timer_restart(MirtEventLoopTimer* timer) {
    make_request(timer, MirtEventLoopTimerRequestStart);
    // Reuses the interval set by the last applied start; a timer never started has 0 from its
    // zeroed allocation, so it starts already due.
    timer->next_interval = timer->interval;
}

void mirt_event_loop_timer_stop(MirtEventLoopTimer* timer) {
    make_request(timer, MirtEventLoopTimerRequestStop);
}

uint32_t mirt_event_loop_timer_get_remaining_time(const MirtEventLoopTimer* timer) {
    mirt_check(timer);
    mirt_event_loop_check_thread(timer->owner);
    // Also computed for a stopped timer, from its last start time and interval.
    return time_left(timer, mirt_get_tick());
}

uint32_t mirt_event_loop_timer_get_interval(const MirtEventLoopTimer* timer) {
    mirt_check(timer);
    mirt_event_loop_check_thread(timer->owner);
    return timer->interval;
}

void mirt_event_loop_process_timer_queue(MirtEventLoop* loop) {
    const uint32_t now = mirt_get_tick();
    while (MirtEventLoopTimer* timer = loop->timer_queue.pop_front()) {
        // Taking the timer off the active list first means a start restarts from now rather than
        // adding a second entry, and a stop or free leaves nothing active.
        if (MirtEventLoopTimerList::contains(timer)) loop->timer_list.remove(timer);
        switch (timer->request) {
            case MirtEventLoopTimerRequestStart:
                timer->active = true;
                timer->interval = timer->next_interval;
                timer->start_time = now;
                timer->request = MirtEventLoopTimerRequestNone;
                insert_active(loop, timer, now);
                break;
            case MirtEventLoopTimerRequestStop:
                timer->active = false;
                timer->request = MirtEventLoopTimerRequestNone;
                break;
            case MirtEventLoopTimerRequestFree:
                // The timer is already off both lists here, so no list keeps a pointer to the
                // freed memory.
                mirt_free(timer);
                break;
            default:
                mirt_check(false);
        }
    }
}

bool mirt_event_loop_process_expired_timers(MirtEventLoop* loop) {
    MirtEventLoopTimer* timer = loop->timer_list.first;
    if (!timer) return false;
    const uint32_t now = mirt_get_tick();
    // Not due yet: elapsed ticks, with wrapping subtraction, are still below the interval.
    if (now - timer->start_time < timer->interval) return false;
    // A queued stop or free wins over the expiry, so the timer does not fire. A queued start does
    // not block it: it fires with its current interval, and the start is applied later.
    if (MirtEventLoopTimerQueue::contains(timer) &&
        (timer->request == MirtEventLoopTimerRequestStop ||
         timer->request == MirtEventLoopTimerRequestFree)) {
        return false;
    }

    loop->timer_list.remove(timer);
    if (timer->periodic) {
        // Missed periods are skipped, not delivered in a burst.
        if (timer->interval) {
            // Moves the start to the last period boundary not after now. Example: start 100,
            // interval 10, now 135 gives 100 + 10 * 3 = 130, so 5 ticks are left and the periods
            // ending at 110 and 120 are dropped.
            timer->start_time += timer->interval * ((now - timer->start_time) / timer->interval);
        } else {
            // A periodic timer with interval 0 restarts at now and is due again at once, so it
            // fires on each call.
            timer->start_time = now;
        }
        insert_active(loop, timer, now);
    } else {
        timer->active = false;
    }
    // Runs after the list update, so the callback may start, stop or free this timer; those only
    // queue requests.
    timer->callback(timer->context);
    return true;
}

uint32_t mirt_event_loop_get_timer_wait_time(const MirtEventLoop* loop) {
    const MirtEventLoopTimer* timer = loop->timer_list.first;
    if (!timer) return MirtWaitForever;
    // 0 when the first timer is due or overdue.
    return time_left(timer, mirt_get_tick());
}
