// The kernel's timer thread "TimersSrv": software timer expiry and calls deferred from interrupt
// handlers, all run one at a time in that thread.
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "check.h"
#include "kernel.h"
#include "kernel_i.h"

// Per-timer bookkeeping, allocated by mirt_kernel_timer_init and deleted by
// mirt_kernel_timer_deinit; all its fields are read and written under the service's lock, and it
// is linked into the active list only while `active` is true.
struct MirtKernelTimerPrivate {
    MirtKernelTimer* owner = nullptr;
    MirtKernelTimerCallback callback = nullptr;
    void* context = nullptr;
    bool periodic = false;
    bool active = false;
    // One tick is one millisecond, so start turns its tick count straight into this duration.
    std::chrono::milliseconds period{0};
    MirtKernelClock::time_point expiry;
    // Active list, ordered by expiry (equal expiries in start order).
    MirtKernelTimerPrivate* prev = nullptr;
    MirtKernelTimerPrivate* next = nullptr;
};

namespace {

constexpr uint32_t kTimerThreadPriority = 2;
constexpr size_t kTimerThreadStack = 1024;

struct PendedCall {
    MirtKernelPendedCall function;
    void* context;
    uint32_t argument;
};

// The single timer service: one mutex guards both the active timer list and the ring buffer of
// pended calls, and the timer thread is their only consumer.
struct TimerService {
    std::mutex lock;
    std::condition_variable wake;  // the timer thread waits here
    std::condition_variable room;  // threads waiting for queue room
    MirtKernelTimerPrivate* first = nullptr;
    PendedCall queue[MIRT_KERNEL_TIMER_QUEUE_LENGTH] = {};
    size_t queue_head = 0;
    size_t queue_count = 0;
    MirtKernelTask task{};
    std::once_flag started;
};

// Allocated once and never destroyed, so no static destructor runs on it at process exit.
TimerService& service() {
    static TimerService* instance = new TimerService();
    return *instance;
}

thread_local bool t_is_timer_thread = false;

void list_remove(TimerService& s, MirtKernelTimerPrivate* t) {
    if (t->prev) {
        t->prev->next = t->next;
    } else {
        s.first = t->next;
    }
    if (t->next) t->next->prev = t->prev;
    t->prev = t->next = nullptr;
}

// Walks past every timer with an equal or earlier expiry, so a newly started timer goes after
// others due at the same instant; cost grows with the number of active timers.
void list_insert(TimerService& s, MirtKernelTimerPrivate* t) {
    MirtKernelTimerPrivate* before = nullptr;
    MirtKernelTimerPrivate* at = s.first;
    while (at && at->expiry <= t->expiry) {
        before = at;
        at = at->next;
    }
    t->prev = before;
    t->next = at;
    if (before) {
        before->next = t;
    } else {
        s.first = t;
    }
    if (at) at->prev = t;
}

// Pended calls are drained before any due timer fires. The lock is released around every callback,
// so callbacks may start, stop or pend without deadlocking on the non-recursive mutex.
void timer_thread(void*) {
    t_is_timer_thread = true;
    TimerService& s = service();
    std::unique_lock lock(s.lock);
    for (;;) {
        if (s.queue_count > 0) {
            PendedCall call = s.queue[s.queue_head];
            s.queue_head = (s.queue_head + 1) % MIRT_KERNEL_TIMER_QUEUE_LENGTH;
            s.queue_count--;
            lock.unlock();
            // A thread blocked in mirt_kernel_timer_pend_call on a full queue can now add its
            // call.
            s.room.notify_one();
            call.function(call.context, call.argument);
            lock.lock();
            continue;
        }
        auto now = MirtKernelClock::now();
        MirtKernelTimerPrivate* t = s.first;
        if (t && t->expiry <= now) {
            list_remove(s, t);
            if (t->periodic) {
                // Missed periods are skipped, not delivered in a burst.
                do {
                    t->expiry += t->period;
                } while (t->expiry <= now);
                list_insert(s, t);
            } else {
                // Cleared before the callback runs, so a one-shot callback can restart its own
                // timer.
                t->active = false;
            }
            // Copied while locked: once the lock drops, the timer may be stopped, restarted or
            // deinitialised.
            MirtKernelTimerCallback callback = t->callback;
            void* context = t->context;
            lock.unlock();
            callback(context);
            lock.lock();
            continue;
        }
        // Shows the timer thread as Blocked while it sleeps; any start or pend call wakes it and
        // the loop re-checks both the queue and the list head.
        MirtKernelBlockedScope blocked;
        if (t) {
            // A copy: the timer may be freed while this thread waits.
            const auto expiry = t->expiry;
            s.wake.wait_until(lock, expiry);
        } else {
            s.wake.wait(lock);
        }
    }
}

}  // namespace

void mirt_kernel_timer_service_start() {
    TimerService& s = service();
    std::call_once(s.started, [&] {
        bool created = mirt_kernel_task_create(&s.task, timer_thread, nullptr, "TimersSrv",
                                               kTimerThreadStack, kTimerThreadPriority);
        mirt_check(created);
    });
}

bool mirt_kernel_is_timer_thread() {
    return t_is_timer_thread;
}

void mirt_kernel_timer_init(MirtKernelTimer* timer, MirtKernelTimerCallback callback, void* context,
                            bool periodic) {
    mirt_check(timer);
    mirt_check(callback);
    mirt_kernel_timer_service_start();
    auto* t = new MirtKernelTimerPrivate();
    t->owner = timer;
    t->callback = callback;
    t->context = context;
    t->periodic = periodic;
    timer->priv = t;
}

void mirt_kernel_timer_start(MirtKernelTimer* timer, uint32_t ticks) {
    mirt_check(timer && timer->priv);
    // Zero and MirtWaitForever are both rejected; any other count sets both the first delay and
    // the period.
    mirt_check(ticks > 0 && ticks != MirtWaitForever);
    TimerService& s = service();
    MirtKernelTimerPrivate* t = timer->priv;
    {
        std::lock_guard lock(s.lock);
        // Restarting an active timer unlinks it first, so it is never in the list twice.
        if (t->active) list_remove(s, t);
        t->period = std::chrono::milliseconds(ticks);
        t->expiry = MirtKernelClock::now() + t->period;
        t->active = true;
        list_insert(s, t);
    }
    // The restarted timer may now be first in the list, so the thread recomputes its wake-up time.
    s.wake.notify_one();
}

void mirt_kernel_timer_stop(MirtKernelTimer* timer) {
    mirt_check(timer && timer->priv);
    TimerService& s = service();
    MirtKernelTimerPrivate* t = timer->priv;
    std::lock_guard lock(s.lock);
    if (t->active) {
        list_remove(s, t);
        t->active = false;
    }
}

bool mirt_kernel_timer_is_active(MirtKernelTimer* timer) {
    mirt_check(timer && timer->priv);
    TimerService& s = service();
    std::lock_guard lock(s.lock);
    return timer->priv->active;
}

void mirt_kernel_timer_deinit(MirtKernelTimer* timer) {
    mirt_kernel_timer_stop(timer);
    delete timer->priv;
    timer->priv = nullptr;
}

bool mirt_kernel_timer_pend_call(MirtKernelPendedCall function, void* context, uint32_t argument) {
    mirt_check(function);
    mirt_kernel_timer_service_start();
    TimerService& s = service();
    {
        std::unique_lock lock(s.lock);
        if (s.queue_count == MIRT_KERNEL_TIMER_QUEUE_LENGTH) {
            // The timer thread is the only consumer, so waiting on itself would never end; a
            // critical section must not block, so both get false instead.
            if (mirt_kernel_is_masked() || t_is_timer_thread) return false;
            MirtKernelBlockedScope blocked;
            s.room.wait(lock, [&] { return s.queue_count < MIRT_KERNEL_TIMER_QUEUE_LENGTH; });
        }
        // For example, head 14 and count 3 give tail (14 + 3) % 16 = 1.
        size_t tail = (s.queue_head + s.queue_count) % MIRT_KERNEL_TIMER_QUEUE_LENGTH;
        s.queue[tail] = {function, context, argument};
        s.queue_count++;
    }
    s.wake.notify_one();
    return true;
}
