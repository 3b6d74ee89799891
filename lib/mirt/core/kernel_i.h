// Internals of the kernel port shared by the primitives: the lock that guards every primitive's
// state (the same lock as critical sections, taken without marking the caller as masked),
// deadlines in ticks and blocking waits that show the calling task as Blocked while they sleep.
//
// Every primitive changes its state, wakes its waiters and notifies its event-loop link while
// holding this lock. A waiter therefore cannot return (and free the object) before the operation
// that woke it has finished with the object, and interrupt handlers, which hold the same lock,
// see each operation whole.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "base.h"
#include "kernel.h"

using MirtKernelClock = std::chrono::steady_clock;
using MirtKernelLock = std::unique_lock<std::recursive_mutex>;

// A condition variable that spinning waiters can watch without taking its lock. Every notify
// bumps a sequence number, and skips the host call when nobody sleeps on the variable. Notifies
// must be made while holding the lock the waiters use, after the state change they announce.
template <typename Condition>
class MirtKernelConditionOf {
public:
    void notify_one() {
        sequence_.fetch_add(1, std::memory_order_release);
        if (sleepers_.load(std::memory_order_relaxed) > 0) cv_.notify_one();
    }
    void notify_all() {
        sequence_.fetch_add(1, std::memory_order_release);
        if (sleepers_.load(std::memory_order_relaxed) > 0) cv_.notify_all();
    }
    uint32_t sequence() const { return sequence_.load(std::memory_order_acquire); }

    template <typename Lock, typename Predicate>
    void wait(Lock& lock, Predicate ready) {
        Sleeping sleeping(sleepers_);
        cv_.wait(lock, ready);
    }
    template <typename Lock, typename TimePoint, typename Predicate>
    bool wait_until(Lock& lock, const TimePoint& at, Predicate ready) {
        Sleeping sleeping(sleepers_);
        return cv_.wait_until(lock, at, ready);
    }

private:
    // Counted under the waiters' lock; read by notifiers that hold it too.
    struct Sleeping {
        explicit Sleeping(std::atomic<int>& count) : count_(count) {
            count_.fetch_add(1, std::memory_order_relaxed);
        }
        ~Sleeping() { count_.fetch_sub(1, std::memory_order_relaxed); }
        std::atomic<int>& count_;
    };

    Condition cv_;
    std::atomic<uint32_t> sequence_{0};
    std::atomic<int> sleepers_{0};
};

using MirtKernelCondition = MirtKernelConditionOf<std::condition_variable_any>;

std::recursive_mutex& mirt_kernel_critical_mutex();

// A pause in a spin loop that lets the other hyper-thread run.
inline void mirt_kernel_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Locks `lock`. The primitives' lock is held for well under a microsecond at a time, so a taker
// that finds it held tries again for a moment before sleeping on it: a sleeping taker costs both
// threads a host futex call.
template <typename Lock>
inline void mirt_kernel_relock(Lock& lock) {
    for (int attempt = 0; attempt < 128; attempt++) {
        if (lock.try_lock()) return;
        mirt_kernel_relax();
    }
    lock.lock();
}

// Takes the primitives' lock.
inline MirtKernelLock mirt_kernel_lock() {
    MirtKernelLock lock(mirt_kernel_critical_mutex(), std::defer_lock);
    mirt_kernel_relock(lock);
    return lock;
}

// Marks the calling task Blocked for the lifetime of the object.
class MirtKernelBlockedScope {
public:
    MirtKernelBlockedScope();
    ~MirtKernelBlockedScope();
    MirtKernelBlockedScope(const MirtKernelBlockedScope&) = delete;
    MirtKernelBlockedScope& operator=(const MirtKernelBlockedScope&) = delete;

private:
    MirtKernelTaskHandle task_;
};

// A time-out in ticks turned into an absolute deadline at construction.
class MirtKernelDeadline {
public:
    explicit MirtKernelDeadline(MirtWait ticks)
        : forever_(ticks == MirtWaitForever),
          at_(MirtKernelClock::now() + std::chrono::milliseconds(forever_ ? 0 : ticks)) {}

    // Waits on `cv` until `ready()` holds or the deadline passes; returns ready().
    template <typename Condition, typename Lock, typename Predicate>
    bool wait(Condition& cv, Lock& lock, Predicate ready) const {
        if (ready()) return true;
        const auto start = MirtKernelClock::now();
        const bool result = spin_then_sleep(cv, lock, ready, start + spin_window());
        note_wait(start);
        return result;
    }

private:
    // Most waits end within microseconds (a service answering a request on the other core):
    // the waiter watches the variable's notify count for a while before sleeping, which costs
    // a host futex round trip on both sides. The watch reads one shared counter and leaves the
    // lock free for the thread that is about to answer.
    template <typename Condition, typename Lock, typename Predicate>
    bool spin_then_sleep(Condition& cv, Lock& lock, Predicate ready,
                         MirtKernelClock::time_point spin_until) const {
        for (;;) {
            const uint32_t seen = cv.sequence();
            lock.unlock();
            bool notified = false;
            for (uint32_t round = 0; !notified; round++) {
                mirt_kernel_relax();
                notified = cv.sequence() != seen;
                if ((round & 63) == 63 && MirtKernelClock::now() >= spin_until) break;
            }
            mirt_kernel_relock(lock);
            if (ready()) return true;
            if (!notified || MirtKernelClock::now() >= spin_until) break;
        }
        MirtKernelBlockedScope blocked;
        if (forever_) {
            cv.wait(lock, ready);
            return true;
        }
        return cv.wait_until(lock, at_, ready);
    }

    // A thread whose waits usually end soon watches for a little longer than they last; one
    // whose waits usually last long only glances, and leaves the cores to the threads that work.
    static MirtKernelClock::duration spin_window() {
        if (recent_wait_us > kSpinLongestUs / 2) return std::chrono::microseconds(kSpinShortestUs);
        return std::chrono::microseconds(
            std::min(kSpinLongestUs, 2 * recent_wait_us + kSpinShortestUs));
    }

    static void note_wait(MirtKernelClock::time_point start) {
        const auto lasted =
            std::chrono::duration_cast<std::chrono::microseconds>(MirtKernelClock::now() - start);
        const uint32_t sample = (uint32_t)std::min<int64_t>(lasted.count(), kWaitCapUs);
        recent_wait_us = (3 * recent_wait_us + sample) / 4;
    }

    static constexpr uint32_t kSpinShortestUs = 10;
    static constexpr uint32_t kSpinLongestUs = 70;
    static constexpr uint32_t kWaitCapUs = 1000;

    // How long the calling thread's recent waits lasted, in microseconds: a moving average of
    // each wait's duration, capped so that an idle thread's long waits count as merely long.
    static inline thread_local uint32_t recent_wait_us = 0;

    bool forever_;
    MirtKernelClock::time_point at_;
};

// Crashes when the caller may not block: in an interrupt handler or a critical section.
void mirt_kernel_check_may_block();

// A primitive's blocking wait under mirt_kernel_lock(). Waiting while the caller holds a critical
// section would keep the lock (and every other primitive) held, so that crashes.
template <typename Predicate>
bool mirt_kernel_wait(MirtKernelCondition& cv, MirtKernelLock& lock, MirtWait ticks,
                      Predicate ready) {
    if (ready()) return true;
    if (ticks == 0) return false;
    mirt_kernel_check_may_block();
    return MirtKernelDeadline(ticks).wait(cv, lock, ready);
}

// True on the kernel's timer thread.
bool mirt_kernel_is_timer_thread();
