// Internals of the kernel port shared by the primitives: the lock that guards every primitive's
// state (the same lock as critical sections, taken without marking the caller as masked),
// deadlines in ticks and blocking waits that show the calling task as Blocked while they sleep.
//
// Every primitive changes its state, wakes its waiters and notifies its event-loop link while
// holding this lock. A waiter therefore cannot return (and free the object) before the operation
// that woke it has finished with the object, and interrupt handlers, which hold the same lock,
// see each operation whole.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "base.h"
#include "kernel.h"

using MirtKernelClock = std::chrono::steady_clock;
using MirtKernelLock = std::unique_lock<std::recursive_mutex>;
using MirtKernelCondition = std::condition_variable_any;

std::recursive_mutex& mirt_kernel_critical_mutex();

// Takes the primitives' lock.
inline MirtKernelLock mirt_kernel_lock() {
    return MirtKernelLock(mirt_kernel_critical_mutex());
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

    bool forever() const { return forever_; }
    MirtKernelClock::time_point at() const { return at_; }

    // Waits on `cv` until `ready()` holds or the deadline passes; returns ready().
    template <typename Condition, typename Lock, typename Predicate>
    bool wait(Condition& cv, Lock& lock, Predicate ready) const {
        if (ready()) return true;
        // Most waits end within microseconds (a service answering a request on the other core):
        // look again for a short while before sleeping, which costs a host futex round trip.
        const auto spin_until = MirtKernelClock::now() + kSpin;
        while (MirtKernelClock::now() < spin_until) {
            lock.unlock();
            for (int i = 0; i < 32; i++) relax();
            lock.lock();
            if (ready()) return true;
        }
        MirtKernelBlockedScope blocked;
        if (forever_) {
            cv.wait(lock, ready);
            return true;
        }
        return cv.wait_until(lock, at_, ready);
    }

private:
    static constexpr auto kSpin = std::chrono::microseconds(20);

    static void relax() {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#elif defined(__aarch64__)
        asm volatile("yield");
#endif
    }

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
