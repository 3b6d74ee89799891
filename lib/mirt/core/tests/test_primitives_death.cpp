// Programming errors in the primitives end in a crash report.
#include <gtest/gtest.h>

#include <string>

#include "mirt/core/event_flag.h"
#include "mirt/core/event_loop.h"
#include "mirt/core/kernel.h"
#include "mirt/core/message_queue.h"
#include "mirt/core/mutex.h"
#include "mirt/core/pubsub.h"
#include "mirt/core/semaphore.h"
#include "mirt/core/state.h"
#include "mirt/core/stream_buffer.h"
#include "mirt/core/timer.h"
#include "test_core_support.h"

namespace {

// One death-test case: `name` becomes the test-name suffix, `action` runs in the child process,
// and `message` is the pattern its output must match.
struct CrashCase {
    const char* name;
    void (*action)();
    const char* message;
};

class PrimitiveCrash : public testing::TestWithParam<CrashCase> {};

TEST_P(PrimitiveCrash, Crashes) {
    // Called before every EXPECT_EXIT. The action then runs in a child process that must exit with
    // code 3 and print text matching the case's message.
    core_test::threadsafe_death_tests();
    EXPECT_EXIT(GetParam().action(), testing::ExitedWithCode(3), GetParam().message);
}

// A do-nothing timer callback. With it, the timer cases crash on the argument under test and not
// on a null callback.
void nothing(void*) {}

// Subscribes the queue to an event loop and then frees the queue while that subscription still
// exists. The check fires inside the free. The loop is left allocated because the child process
// ends there.
void free_watched_queue() {
    MirtMessageQueue* queue = mirt_message_queue_alloc(1, 4);
    MirtEventLoop* loop = mirt_event_loop_alloc();
    mirt_event_loop_subscribe_message_queue(
        loop, queue, MirtEventLoopEventIn, [](MirtEventLoopObject*, void*) {}, nullptr);
    mirt_message_queue_free(queue);
}

// Every case expects this text. EXPECT_EXIT treats it as a regular expression matched against the
// child's error output.
constexpr const char* kCheck = "mirt_check failed";

// The bit-24 cases use the first bit above the ones a flag holds (bit 23 is the top bit in the
// sync tests). Type value 2 is outside the mutex and timer type enums.
INSTANTIATE_TEST_SUITE_P(
    Cases, PrimitiveCrash,
    testing::Values(
        CrashCase{"event_flag_set_bit_24",
                  [] { mirt_event_flag_set(mirt_event_flag_alloc(), 1u << 24); }, kCheck},
        CrashCase{"event_flag_clear_bit_24",
                  [] { mirt_event_flag_clear(mirt_event_flag_alloc(), 1u << 24); }, kCheck},
        CrashCase{"event_flag_wait_bit_24",
                  [] { mirt_event_flag_wait(mirt_event_flag_alloc(), 1u << 24, 0, 0); }, kCheck},
        CrashCase{"event_flag_wait_in_isr",
                  [] {
                      MirtEventFlag* flag = mirt_event_flag_alloc();
                      // Inside interrupt context even a wait with timeout 0 crashes, so the check
                      // is on the calling context and not on blocking.
                      mirt_kernel_isr_enter();
                      mirt_event_flag_wait(flag, 1, 0, 0);
                  },
                  kCheck},
        CrashCase{"queue_zero_count", [] { mirt_message_queue_alloc(0, 4); }, kCheck},
        CrashCase{"queue_zero_size", [] { mirt_message_queue_alloc(4, 0); }, kCheck},
        CrashCase{"queue_alloc_in_isr",
                  [] {
                      // Allocation from interrupt context is checked, even for the smallest valid
                      // queue.
                      mirt_kernel_isr_enter();
                      mirt_message_queue_alloc(1, 1);
                  },
                  kCheck},
        CrashCase{"queue_free_while_watched", free_watched_queue, kCheck},
        CrashCase{"queue_null", [] { mirt_message_queue_get_count(nullptr); }, kCheck},
        CrashCase{"mutex_bad_type", [] { mirt_mutex_alloc(MirtMutexType(2)); }, kCheck},
        CrashCase{"mutex_plain_twice_forever",
                  [] {
                      MirtMutex* mutex = mirt_mutex_alloc(MirtMutexTypeNormal);
                      mirt_mutex_acquire(mutex, MirtWaitForever);
                      // With a timeout of 0 a second acquire by the owner returns ErrorResource.
                      // With MirtWaitForever it could never return, so it crashes instead.
                      mirt_mutex_acquire(mutex, MirtWaitForever);
                  },
                  kCheck},
        CrashCase{"semaphore_max_zero", [] { mirt_semaphore_alloc(0, 0); }, kCheck},
        CrashCase{"semaphore_initial_above_max", [] { mirt_semaphore_alloc(2, 3); }, kCheck},
        CrashCase{"stream_buffer_size_zero", [] { mirt_stream_buffer_alloc(0, 1); }, kCheck},
        CrashCase{"stream_buffer_trigger_above_size", [] { mirt_stream_buffer_alloc(4, 5); },
                  kCheck},
        CrashCase{"pubsub_null_callback",
                  [] { mirt_pubsub_subscribe(mirt_pubsub_alloc(), nullptr, nullptr); }, kCheck},
        CrashCase{"pubsub_unsubscribe_foreign",
                  [] {
                      MirtPubSub* a = mirt_pubsub_alloc();
                      MirtPubSub* b = mirt_pubsub_alloc();
                      MirtPubSubSubscription* sub = mirt_pubsub_subscribe(
                          a, [](const void*, void*) {}, nullptr);
                      // The subscription belongs to `a`, so unsubscribing it through `b` is a
                      // programming error even though both pointers are valid.
                      mirt_pubsub_unsubscribe(b, sub);
                  },
                  kCheck},
        CrashCase{"pubsub_subscribe_from_callback",
                  [] {
                      MirtPubSub* hub = mirt_pubsub_alloc();
                      mirt_pubsub_subscribe(
                          hub,
                          [](const void* message, void*) {
                              // The published message is the hub itself, so the callback reaches
                              // it through `message`. Subscribing while a publish is running is
                              // what gets checked.
                              mirt_pubsub_subscribe(
                                  static_cast<MirtPubSub*>(const_cast<void*>(message)),
                                  [](const void*, void*) {}, nullptr);
                          },
                          nullptr);
                      mirt_pubsub_publish(hub, hub);
                  },
                  kCheck},
        CrashCase{"state_size_zero", [] { mirt_state_alloc(0); }, kCheck},
        CrashCase{"state_release_unlocked", [] { mirt_state_release(mirt_state_alloc(4)); },
                  kCheck},
        CrashCase{"timer_null_callback",
                  [] { mirt_timer_alloc(nullptr, MirtTimerTypeOnce, nullptr); }, kCheck},
        CrashCase{"timer_forever",
                  [] {
                      // A forever period cannot expire, so starting a timer with it is rejected.
                      mirt_timer_start(mirt_timer_alloc(nothing, MirtTimerTypeOnce, nullptr),
                                       MirtWaitForever);
                  },
                  kCheck},
        CrashCase{"timer_bad_type", [] { mirt_timer_alloc(nothing, MirtTimerType(2), nullptr); },
                  kCheck}),
    [](const testing::TestParamInfo<CrashCase>& info) { return std::string(info.param.name); });

}  // namespace
