// Event loop contract violations: each ends the process through mirt_check.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

#include "mirt/core/check.h"
#include "mirt/core/event_loop.h"
#include "mirt/core/event_loop_timer.h"
#include "mirt/core/message_queue.h"
#include "mirt/core/semaphore.h"

namespace {

// Do-nothing callbacks with the object-callback and plain-callback signatures. A case passes one
// of these wherever a valid, non-null callback is needed, so that only the violation under test
// can trip the check.
void noop_object(MirtEventLoopObject*, void*) {}
void noop(void*) {}

// Combining enumerators with | gives an integer, so this casts the combined bits back to the event
// type. LinkNotifyWithFlags uses it to build a direction plus a flag.
MirtEventLoopEvent ev(uint32_t bits) {
    return static_cast<MirtEventLoopEvent>(bits);
}

// The name becomes the test-name suffix through the instantiation's name generator. The violation
// runs inside the child process that EXPECT_EXIT creates.
struct DeathCase {
    const char* name;
    std::function<void()> violation;
};

class EventLoopContractDeathTest : public testing::TestWithParam<DeathCase> {
protected:
    // The threadsafe style re-executes the test binary for the child rather than only forking the
    // current process. This matters because several violations start a std::thread inside the
    // child.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_P(EventLoopContractDeathTest, Crashes) {
    // A case passes only if the violation ends the process with MIRT_CRASH_EXIT_STATUS and its
    // stderr matches "mirt_check failed". A violation that returns normally, or dies some other
    // way, fails the case.
    EXPECT_EXIT(GetParam().violation(), testing::ExitedWithCode(MIRT_CRASH_EXIT_STATUS),
                "mirt_check failed");
}

void free_loop_from_its_callback(void* context) {
    mirt_event_loop_free(static_cast<MirtEventLoop*>(context));
}

// Called as a pending callback so that mirt_event_loop_run returns and the case can continue to
// the call that follows run.
void stop_loop(void* context) {
    mirt_event_loop_stop(static_cast<MirtEventLoop*>(context));
}

const DeathCase DEATH_CASES[] = {
    {"SubscribeFromAnotherThread",
     [] {
         MirtEventLoop* loop = mirt_event_loop_alloc();
         MirtSemaphore* semaphore = mirt_semaphore_alloc(1, 0);
         // The loop was allocated on the test thread, so subscribing from a second thread is the
         // violation here.
         std::thread([&] {
             mirt_event_loop_subscribe_semaphore(loop, semaphore, MirtEventLoopEventIn, noop_object,
                                                 nullptr);
         }).join();
     }},
    {"RunFromAnotherThread",
     [] {
         MirtEventLoop* loop = mirt_event_loop_alloc();
         // Running a loop is likewise tied to the thread that allocated it.
         std::thread([&] { mirt_event_loop_run(loop); }).join();
     }},
    {"SameObjectTwiceInOneLoop",
     [] {
         MirtEventLoop* loop = mirt_event_loop_alloc();
         MirtMessageQueue* queue = mirt_message_queue_alloc(1, 4);
         mirt_event_loop_subscribe_message_queue(loop, queue, MirtEventLoopEventIn, noop_object,
                                                 nullptr);
         // One loop may hold only one subscription per object, even when the second subscription
         // asks for the opposite direction.
         mirt_event_loop_subscribe_message_queue(loop, queue, MirtEventLoopEventOut, noop_object,
                                                 nullptr);
     }},
    {"SecondWatcherOfOneDirection",
     [] {
         MirtEventLoop* loop = mirt_event_loop_alloc();
         MirtMessageQueue* queue = mirt_message_queue_alloc(1, 4);
         mirt_event_loop_subscribe_message_queue(loop, queue, MirtEventLoopEventIn, noop_object,
                                                 nullptr);
         // A second loop on another thread watches the same queue in the direction the first loop
         // already watches. Each direction of an object takes only one watcher, across all loops.
         std::thread([&] {
             MirtEventLoop* other = mirt_event_loop_alloc();
             mirt_event_loop_subscribe_message_queue(other, queue, MirtEventLoopEventIn,
                                                     noop_object, nullptr);
         }).join();
     }},
    {"NoDirection",
     [] {
         MirtEventLoop* loop = mirt_event_loop_alloc();
         MirtSemaphore* semaphore = mirt_semaphore_alloc(1, 0);
         // The edge flag alone names neither In nor Out, and subscribe rejects an event without a
         // direction.
         mirt_event_loop_subscribe_semaphore(loop, semaphore, MirtEventLoopEventFlagEdge,
                                             noop_object, nullptr);
     }},
    {"BothDirections",
     [] {
         MirtEventLoop* loop = mirt_event_loop_alloc();
         MirtSemaphore* semaphore = mirt_semaphore_alloc(1, 0);
         // The full mask carries both directions at once. Together with NoDirection, this case
         // requires a subscription to name exactly one direction.
         mirt_event_loop_subscribe_semaphore(loop, semaphore, MirtEventLoopEventMask, noop_object,
                                             nullptr);
     }},
    {"NullCallback",
     [] {
         MirtEventLoop* loop = mirt_event_loop_alloc();
         MirtSemaphore* semaphore = mirt_semaphore_alloc(1, 0);
         // A null callback is rejected when the subscription is made, not later when the object
         // becomes ready.
         mirt_event_loop_subscribe_semaphore(loop, semaphore, MirtEventLoopEventIn, nullptr,
                                             nullptr);
     }},
    {"UnsubscribeUnknownObject",
     [] {
         MirtEventLoop* loop = mirt_event_loop_alloc();
         MirtSemaphore* semaphore = mirt_semaphore_alloc(1, 0);
         // Unsubscribing an object that was never subscribed to this loop is itself a violation.
         mirt_event_loop_unsubscribe(loop, semaphore);
     }},
    {"LinkNotifyWithFlags",
     [] {
         // A zeroed link is enough for this case: notify must reject an event that carries flag
         // bits beside the direction.
         MirtEventLoopLink link = {};
         mirt_event_loop_link_notify(&link, ev(MirtEventLoopEventIn | MirtEventLoopEventFlagEdge));
     }},
    {"TickIntervalZero",
     [] {
         MirtEventLoop* loop = mirt_event_loop_alloc();
         // A zero tick interval fails even with a valid callback.
         mirt_event_loop_tick_set(loop, 0, noop, nullptr);
     }},
    {"TimerTypeOutOfRange",
     [] {
         MirtEventLoop* loop = mirt_event_loop_alloc();
         // The cast yields a value outside the timer types that alloc accepts.
         mirt_event_loop_timer_alloc(loop, noop, static_cast<MirtEventLoopTimerType>(2), nullptr);
     }},
    {"TimerRequestAfterFree",
     [] {
         MirtEventLoop* loop = mirt_event_loop_alloc();
         MirtEventLoopTimer* timer =
             mirt_event_loop_timer_alloc(loop, noop, MirtEventLoopTimerTypeOnce, nullptr);
         mirt_event_loop_timer_free(timer);
         // Starting a timer after its free must be caught by the check.
         mirt_event_loop_timer_start(timer, 10);
     }},
    {"FreeWithActiveTimer",
     [] {
         MirtEventLoop* loop = mirt_event_loop_alloc();
         MirtEventLoopTimer* timer =
             mirt_event_loop_timer_alloc(loop, noop, MirtEventLoopTimerTypeOnce, nullptr);
         // The 1000-tick timer is still active when the pending stop_loop ends run. Freeing the
         // loop therefore hits the active-timer check.
         mirt_event_loop_timer_start(timer, 1000);
         mirt_event_loop_pend_callback(loop, stop_loop, loop);  // after the start is taken
         mirt_event_loop_run(loop);
         mirt_event_loop_free(loop);
     }},
    {"FreeWithSubscribedObject",
     [] {
         MirtEventLoop* loop = mirt_event_loop_alloc();
         MirtSemaphore* semaphore = mirt_semaphore_alloc(1, 0);
         mirt_event_loop_subscribe_semaphore(loop, semaphore, MirtEventLoopEventIn, noop_object,
                                             nullptr);
         // Freeing the loop while the semaphore is still subscribed to it is the violation.
         mirt_event_loop_free(loop);
     }},
    {"FreeWhileRunning",
     [] {
         MirtEventLoop* loop = mirt_event_loop_alloc();
         // The loop frees itself from a callback that it is running.
         mirt_event_loop_pend_callback(loop, free_loop_from_its_callback, loop);
         mirt_event_loop_run(loop);
     }},
    {"PendFromAnotherThread",
     [] {
         MirtEventLoop* loop = mirt_event_loop_alloc();
         // Even pending a callback needs the owning thread.
         std::thread([&] { mirt_event_loop_pend_callback(loop, noop, nullptr); }).join();
     }},
};

INSTANTIATE_TEST_SUITE_P(Cases, EventLoopContractDeathTest, testing::ValuesIn(DEATH_CASES),
                         [](const testing::TestParamInfo<DeathCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
