// Kernel software timers and the request/reply lock.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "mirt/core/api_lock.h"
#include "mirt/core/kernel.h"
#include "mirt/core/message_queue.h"
#include "mirt/core/thread.h"
#include "mirt/core/timer.h"
#include "test_core_support.h"

using core_test::eventually;

namespace {

// `fired` counts calls and `first_tick` records the tick of the first one. `in_timer_thread` stays
// true unless a call runs on a task not named "TimersSrv". `in_callback` is true only while a call
// runs, and `sleep_ms` lengthens each call.
struct TimerLog {
    std::atomic<int> fired{0};
    std::atomic<uint32_t> first_tick{0};
    std::atomic<bool> in_timer_thread{true};
    std::atomic<bool> in_callback{false};
    uint32_t sleep_ms = 0;
};

void timer_fired(void* context) {
    auto* log = static_cast<TimerLog*>(context);
    log->in_callback = true;
    if (std::string(mirt_kernel_task_get_name(mirt_kernel_task_current())) != "TimersSrv") {
        log->in_timer_thread = false;
    }
    // Post-increment yields the old count, so only the first call records its tick.
    if (log->fired++ == 0) log->first_tick = mirt_get_tick();
    if (log->sleep_ms) std::this_thread::sleep_for(std::chrono::milliseconds(log->sleep_ms));
    log->in_callback = false;
}

// Ticks from `from` to `to`, negative when `to` came first.
int32_t ticks_between(uint32_t from, uint32_t to) {
    // Unsigned subtraction and then a signed cast survive tick wrap-around. For example, from
    // 0xFFFFFFF0 to 0x10 gives 32.
    return static_cast<int32_t>(to - from);
}

// The timer thread serves expiries in deadline order: once a probe started now with `ticks`
// has fired, every expiry due earlier has been served too.
void run_probe(uint32_t ticks) {
    // The probe's log lives on this stack. The timer is freed only after it fired once.
    TimerLog probe;
    MirtTimer* timer = mirt_timer_alloc(timer_fired, MirtTimerTypeOnce, &probe);
    ASSERT_EQ(mirt_timer_start(timer, ticks), MirtStatusOk);
    ASSERT_TRUE(eventually([&] { return probe.fired.load() == 1; }));
    mirt_timer_free(timer);
}

TEST(Timer, OnceFiresOnceInTheTimerThread) {
    TimerLog log;
    MirtTimer* timer = mirt_timer_alloc(timer_fired, MirtTimerTypeOnce, &log);
    EXPECT_FALSE(mirt_timer_is_running(timer));
    const uint32_t start = mirt_get_tick();
    EXPECT_EQ(mirt_timer_start(timer, 15), MirtStatusOk);
    EXPECT_TRUE(mirt_timer_is_running(timer));
    ASSERT_TRUE(eventually([&] { return log.fired.load() == 1; }));
    EXPECT_GE(ticks_between(start, log.first_tick.load()), 15);
    // A second expiry would be due 15 ticks after the first: a later probe sees it.
    run_probe(30);
    EXPECT_EQ(log.fired.load(), 1);
    EXPECT_TRUE(log.in_timer_thread.load());
    EXPECT_FALSE(mirt_timer_is_running(timer));
    mirt_timer_free(timer);
}

TEST(Timer, PeriodicRepeatsUntilStopped) {
    TimerLog log;
    MirtTimer* timer = mirt_timer_alloc(timer_fired, MirtTimerTypePeriodic, &log);
    EXPECT_EQ(mirt_timer_start(timer, 5), MirtStatusOk);
    ASSERT_TRUE(eventually([&] { return log.fired.load() >= 3; }));
    EXPECT_EQ(mirt_timer_stop(timer), MirtStatusOk);
    // After stop, flush lets any callback already queued finish before the count is read.
    mirt_timer_flush();
    int stopped_at = log.fired.load();
    // Five periods later nothing more has fired.
    run_probe(25);
    EXPECT_EQ(log.fired.load(), stopped_at);
    mirt_timer_free(timer);
}

TEST(Timer, RestartPushesExpiryBack) {
    TimerLog log;
    MirtTimer* timer = mirt_timer_alloc(timer_fired, MirtTimerTypeOnce, &log);
    const uint32_t start = mirt_get_tick();
    mirt_timer_start(timer, 30);
    // Halfway to the first expiry, restart.
    ASSERT_TRUE(eventually([&] { return ticks_between(start, mirt_get_tick()) >= 15; }));
    EXPECT_EQ(log.fired.load(), 0);
    const uint32_t restarted = mirt_get_tick();
    mirt_timer_start(timer, 30);
    ASSERT_TRUE(eventually([&] { return log.fired.load() == 1; }));
    // The expiry counts from the restart, so it falls at least 15 + 30 = 45 ticks after the first
    // start.
    EXPECT_GE(ticks_between(restarted, log.first_tick.load()), 30);
    EXPECT_GE(ticks_between(start, log.first_tick.load()), 45);
    mirt_timer_free(timer);
}

TEST(Timer, FreeWaitsForARunningCallback) {
    TimerLog log;
    log.sleep_ms = 30;
    MirtTimer* timer = mirt_timer_alloc(timer_fired, MirtTimerTypeOnce, &log);
    mirt_timer_start(timer, 1);
    ASSERT_TRUE(eventually([&] { return log.in_callback.load(); }));
    // Called while the callback sleeps its 30 ms. The check below shows free returned only after
    // the callback ended.
    mirt_timer_free(timer);
    EXPECT_FALSE(log.in_callback.load());
    EXPECT_EQ(log.fired.load(), 1);
}

TEST(Timer, FlushWaitsForEarlierWork) {
    std::atomic<bool> done{false};
    ASSERT_TRUE(mirt_kernel_timer_pend_call(
        [](void* context, uint32_t) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            *static_cast<std::atomic<bool>*>(context) = true;
        },
        &done, 0));
    // The pending call sleeps 20 ms before setting `done`. Flush returns only after it has run.
    mirt_timer_flush();
    EXPECT_TRUE(done.load());
}

// Request/reply: a service thread blocked on its queue handles a request and unlocks the
// caller, who reads the result from its own stack.
struct Request {
    // A null lock means nobody waits for the reply, and a negative argument stops the service.
    MirtApiLock lock;
    int32_t argument;
    int32_t* result;
};

struct Service {
    MirtMessageQueue* queue;
    std::atomic<int> handled{0};
};

int32_t service_body(void* context) {
    auto* service = static_cast<Service*>(context);
    for (;;) {
        Request request;
        // Each request is read into this local, and the result goes through the caller's pointer.
        EXPECT_EQ(mirt_message_queue_get(service->queue, &request, MirtWaitForever), 0);
        if (request.argument < 0) return 0;
        *request.result = request.argument * 2;
        service->handled++;
        if (request.lock) mirt_api_lock_unlock(request.lock);
    }
}

TEST(ApiLock, RequestReplyThroughAServiceThread) {
    // Called before the service thread is allocated and started.
    core_test::start_runtime();
    Service service;
    service.queue = mirt_message_queue_alloc(4, sizeof(Request));
    MirtThread* thread = mirt_thread_alloc_ex("Service", 2048, service_body, &service);
    mirt_thread_start(thread);
    for (int32_t i = 1; i <= 20; i++) {
        int32_t result = 0;
        // The lock starts locked. The wait below blocks until the service unlocks it, so `result`
        // is written before it is read.
        Request request{mirt_api_lock_alloc_locked(), i, &result};
        ASSERT_EQ(mirt_message_queue_put(service.queue, &request, MirtWaitForever), 0);
        mirt_api_lock_wait_unlock_and_free(request.lock);
        EXPECT_EQ(result, 2 * i);
    }
    int32_t ignored = 0;
    // With a null lock the service still doubles and counts the request: 20 + 1 = 21 handled and
    // `ignored` = 10. It is put before the stop request.
    Request no_reply{nullptr, 5, &ignored};
    mirt_message_queue_put(service.queue, &no_reply, MirtWaitForever);
    Request stop{nullptr, -1, nullptr};
    mirt_message_queue_put(service.queue, &stop, MirtWaitForever);
    // Joining waits for the service to return on the negative argument, so both checks below see
    // its final writes.
    mirt_thread_join(thread);
    EXPECT_EQ(service.handled.load(), 21);
    EXPECT_EQ(ignored, 10);
    mirt_thread_free(thread);
    mirt_message_queue_free(service.queue);
}

}  // namespace
