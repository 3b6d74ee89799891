// Thread enumeration: items, CPU percentages, stack figures and vanished threads.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "mirt/core/kernel.h"
#include "mirt/core/thread.h"
#include "mirt/core/thread_list.h"
#include "mirt/core/timer.h"
#include "test_core_support.h"

using core_test::eventually;
using core_test::start_runtime;

namespace {

// Linear scan by name that returns the first matching item, or null when no thread has that name.
// Building std::string from item->name assumes each enumerated item carries a non-null name.
MirtThreadListItem* find(MirtThreadList* list, const char* name) {
    for (size_t i = 0; i < mirt_thread_list_size(list); i++) {
        MirtThreadListItem* item = mirt_thread_list_get_at(list, i);
        if (std::string(item->name) == name) return item;
    }
    return nullptr;
}

struct Worker {
    // A handshake between the test and the worker: the test writes 1 and 3, and the worker writes
    // 2 once its burn is done.
    std::atomic<int> phase{0};  // 0 waiting, 1 burn, 2 burnt, 3 finish
};

// Keeps the thread alive across all three enumerations. It polls once per tick while waiting,
// burns CPU only after the test sets phase 1, then blocks again until phase 3 lets it return.
int32_t worker_body(void* context) {
    auto* w = static_cast<Worker*>(context);
    while (w->phase.load() == 0) mirt_delay_tick(1);
    core_test::burn_cpu_ms(20);
    w->phase = 2;
    while (w->phase.load() != 3) mirt_delay_tick(1);
    return 0;
}

TEST(ThreadList, EnumeratesWithCpuAndStackFigures) {
    start_runtime();
    // The "TimersSrv" lookup at the end of the test depends on this flush having started the timer
    // thread.
    mirt_timer_flush();  // the kernel's timer thread starts on first use; make sure it runs
    Worker worker;
    MirtThread* thread = mirt_thread_alloc_ex("TopWorker", 4096, worker_body, &worker);
    mirt_thread_set_appid(thread, "top_app");
    mirt_thread_set_priority(thread, MirtThreadPriorityLow);
    mirt_thread_enable_heap_trace(thread);
    mirt_thread_start(thread);
    // Waiting for Running means the kernel task exists, so the first enumeration can list it.
    ASSERT_TRUE(
        eventually([&] { return mirt_thread_get_state(thread) == MirtThreadStateRunning; }));

    MirtThreadList* list = mirt_thread_list_alloc();
    ASSERT_TRUE(mirt_thread_enumerate(list));
    MirtThreadListItem* item = find(list, "TopWorker");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->thread, mirt_thread_get_id(thread));
    EXPECT_STREQ(item->app_id, "top_app");
    EXPECT_EQ(item->priority, uint32_t(MirtThreadPriorityLow));
    EXPECT_EQ(item->stack_size, 4096u);
    EXPECT_GT(item->stack_min_free, 0u);
    EXPECT_LE(item->stack_min_free, 4096u);
    EXPECT_LE(mirt_get_tick() - item->tick, 1000u);
    EXPECT_EQ(item->cpu, 0.0f);  // first sighting
    // On a fresh list every thread is a first sighting, so no item has a previous counter and
    // every CPU figure must be 0.
    for (size_t i = 0; i < mirt_thread_list_size(list); i++) {
        EXPECT_EQ(mirt_thread_list_get_at(list, i)->cpu, 0.0f);
    }
    const std::string state = item->state;
    EXPECT_TRUE(state == "Blocked" || state == "Ready") << state;

    // The second enumeration happens after the 20 ms burn, so this time the worker has both a
    // previous and a current counter to compare.
    worker.phase = 1;
    ASSERT_TRUE(eventually([&] { return worker.phase.load() == 2; }));
    ASSERT_TRUE(mirt_thread_enumerate(list));
    item = find(list, "TopWorker");
    ASSERT_NE(item, nullptr);
    EXPECT_GT(item->cpu, 0.0f);
    EXPECT_LE(item->cpu, 200.0f);
    // The counter must have advanced by at least 15000 between the two enumerations, which span
    // the burn.
    EXPECT_GE(item->counter_current - item->counter_previous, 15000u);
    float isr = mirt_thread_list_get_isr_time(list);
    EXPECT_GE(isr, 0.0f);
    EXPECT_LE(isr, 1.0f);

    // Join returns only once the scrubber has deleted the kernel task and set Stopped, so the next
    // enumeration can no longer see the worker.
    worker.phase = 3;
    mirt_thread_join(thread);
    ASSERT_TRUE(mirt_thread_enumerate(list));
    EXPECT_EQ(find(list, "TopWorker"), nullptr);  // gone at the next enumeration
    EXPECT_NE(find(list, "TimersSrv"), nullptr);
    mirt_thread_list_free(list);
    // Freeing is allowed only now, because free requires the Stopped state that join waited for.
    mirt_thread_free(thread);
}

// Asking for the index equal to the size is one past the end, so mirt_check fails and the child
// process exits with code 3.
TEST(ThreadListDeathTest, PositionOutOfRangeCrashes) {
    core_test::threadsafe_death_tests();
    EXPECT_EXIT(
        {
            MirtThreadList* list = mirt_thread_list_alloc();
            mirt_thread_enumerate(list);
            mirt_thread_list_get_at(list, mirt_thread_list_size(list));
        },
        testing::ExitedWithCode(3), "mirt_check failed");
}

}  // namespace
