// Helpers shared by the core runtime's thread, primitive and record tests.
#pragma once

#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mirt/core/kernel.h"
#include "mirt/core/record.h"
#include "mirt/core/thread.h"

namespace core_test {

// The thread scrubber (the Init thread's tail on the device) on a host thread of its own, and
// the registry. Started once per test process; the scrubber runs until the process ends.
inline void start_runtime() {
    static std::once_flag once;
    std::call_once(once, [] {
        mirt_thread_init();
        mirt_record_init();
        std::thread(mirt_thread_scrub).detach();
    });
}

inline uint64_t now_ms() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// Death tests re-execute the binary: the test process has threads that fork would not copy.
inline void threadsafe_death_tests() {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
}

// Spins until the calling thread has used `ms` of CPU time.
inline void burn_cpu_ms(uint32_t ms) {
    auto cpu_ms = [] {
        timespec ts;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
    };
    uint64_t until = cpu_ms() + ms;
    volatile uint64_t spin = 0;
    while (cpu_ms() < until) spin = spin + 1;
}

// Runs `body` inside a simulated interrupt handler on the calling thread.
template <typename Body>
auto in_isr(Body body) {
    mirt_kernel_isr_enter();
    auto result = body();
    mirt_kernel_isr_exit();
    return result;
}

// Polls `condition` every millisecond for at most `limit_ms`; returns its last value.
template <typename Condition>
bool eventually(Condition condition, uint32_t limit_ms = 2000) {
    uint64_t until = now_ms() + limit_ms;
    while (!condition()) {
        if (now_ms() > until) return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A one-shot latch for host threads.
class Latch {
public:
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        cv_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
};

// Runs `body` in a started MirtThread and waits for it to be scrubbed; returns its result.
template <typename Body>
int32_t run_in_thread(Body body, const char* name = "TestThread", size_t stack = 4096) {
    start_runtime();
    struct Holder {
        Body* body;
        static int32_t entry(void* context) { return (*static_cast<Holder*>(context)->body)(); }
    } holder{&body};
    MirtThread* thread = mirt_thread_alloc_ex(name, stack, Holder::entry, &holder);
    mirt_thread_start(thread);
    mirt_thread_join(thread);
    int32_t result = mirt_thread_get_return_code(thread);
    mirt_thread_free(thread);
    return result;
}

}  // namespace core_test
