// Helpers of the event loop tests: run a loop on a thread of its own, with a watchdog.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "mirt/core/event_loop.h"
#include "mirt/core/event_loop_timer.h"

namespace event_loop_test {

using LoopStep = std::function<void(MirtEventLoop*)>;

// Allocates a loop on a new thread, calls `setup`, runs the loop, calls `teardown` and frees the
// loop. Returns false when the watchdog had to stop the loop after `limit_ms`.
inline bool run_loop_thread(const LoopStep& setup, const LoopStep& teardown = {},
                            uint32_t limit_ms = 3000) {
    std::mutex mutex;
    std::condition_variable changed;
    MirtEventLoop* running = nullptr;
    bool finished = false;
    bool watchdog_fired = false;

    std::thread worker([&] {
        MirtEventLoop* loop = mirt_event_loop_alloc();
        {
            std::lock_guard lock(mutex);
            running = loop;
        }
        changed.notify_all();
        setup(loop);
        mirt_event_loop_run(loop);
        if (teardown) teardown(loop);
        {
            // The watchdog stops the loop only under this lock, so it never sees a freed one.
            std::lock_guard lock(mutex);
            finished = true;
        }
        changed.notify_all();
        mirt_event_loop_free(loop);
    });

    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return running != nullptr; });
        if (!changed.wait_for(lock, std::chrono::milliseconds(limit_ms),
                              [&] { return finished; })) {
            watchdog_fired = true;
            mirt_event_loop_stop(running);
        }
    }
    worker.join();
    return !watchdog_fired;
}

// Stops the loop given as context (a timer or pending callback).
inline void stop_loop(void* context) {
    mirt_event_loop_stop(static_cast<MirtEventLoop*>(context));
}

// One-shot timer that stops the loop after `ms`; the teardown must free it.
inline MirtEventLoopTimer* stop_after(MirtEventLoop* loop, uint32_t ms) {
    MirtEventLoopTimer* timer =
        mirt_event_loop_timer_alloc(loop, stop_loop, MirtEventLoopTimerTypeOnce, loop);
    mirt_event_loop_timer_start(timer, ms);
    return timer;
}

}  // namespace event_loop_test
