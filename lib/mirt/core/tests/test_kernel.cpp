// Kernel port: notifications, critical sections and interrupts, tasks and their stacks, the
// snapshot, the scheduler start gate, time and the timer thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "mirt/core/kernel.h"
#include "test_core_support.h"

using core_test::eventually;
using core_test::Latch;
using core_test::now_ms;

namespace {

// Every test here uses index 0. The notify_index crash case shows that index 3 fails the range
// check.
constexpr uint32_t kIndex = 0;  // the notification index nobody else uses

// One row is one zero-timeout wait on a fresh thread. Take idle_clears_on_entry: preset 0b011 is
// consumed by an earlier wait, so the bits stay but nothing is pending. The wait then clears 0b001
// on entry and times out, reporting 0b010 and leaving 0b010.
struct NotifyCase {
    const char* name;
    uint32_t sent;    // bits notified before the wait, 0 = none
    uint32_t preset;  // value left from an earlier consumed notification
    uint32_t clear_on_entry;
    uint32_t clear_on_exit;
    bool received;
    uint32_t value;  // value seen by the wait
    uint32_t after;  // value left afterwards
};

class KernelNotifyWait : public testing::TestWithParam<NotifyCase> {};

// The body runs on its own std::thread so it gets its own task block, with a notification word
// that starts at 0.
TEST_P(KernelNotifyWait, FollowsPendingState) {
    const NotifyCase& c = GetParam();
    std::thread([&] {
        MirtKernelTaskHandle self = mirt_kernel_task_current();
        // Notify and then consume with a zero-timeout wait that clears nothing: the bits stay in
        // the word but are no longer pending.
        if (c.preset) {
            mirt_kernel_notify(self, kIndex, c.preset);
            ASSERT_TRUE(mirt_kernel_notify_wait(kIndex, 0, 0, nullptr, 0));
        }
        if (c.sent) mirt_kernel_notify(self, kIndex, c.sent);
        // The sentinel shows the wait writes the word even when it returns false: nothing_pending
        // expects 0, not 0xDEAD.
        uint32_t value = 0xDEAD;
        EXPECT_EQ(mirt_kernel_notify_wait(kIndex, c.clear_on_entry, c.clear_on_exit, &value, 0),
                  c.received);
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(mirt_kernel_notify_get(self, kIndex), c.after);
    }).join();
}

// In pending_skips_clear_on_entry a notification is already pending, so the entry mask 0b001 is
// not applied and 0b011 is both seen and kept. In exit_clears_only_given_bits, 0b110 with exit
// mask 0b010 leaves 0b110 & ~0b010 = 0b100.
INSTANTIATE_TEST_SUITE_P(
    Cases, KernelNotifyWait,
    testing::Values(
        NotifyCase{"nothing_pending", 0, 0, 0, 0, false, 0, 0},
        NotifyCase{"pending_clears_on_exit", 0b101, 0, 0, 0xFFFFFFFF, true, 0b101, 0},
        NotifyCase{"pending_skips_clear_on_entry", 0b011, 0, 0b001, 0, true, 0b011, 0b011},
        NotifyCase{"idle_clears_on_entry", 0, 0b011, 0b001, 0, false, 0b010, 0b010},
        NotifyCase{"exit_clears_only_given_bits", 0b110, 0, 0, 0b010, true, 0b110, 0b100}),
    [](const testing::TestParamInfo<NotifyCase>& info) { return std::string(info.param.name); });

// The waiter publishes its handle through an atomic. The 10 ms sleep gives it time to block in the
// forever wait before the notify.
TEST(Kernel, NotifyWakesWaiterOnAnotherThread) {
    std::atomic<MirtKernelTaskHandle> waiter{nullptr};
    std::atomic<uint32_t> got{0};
    std::thread t([&] {
        waiter = mirt_kernel_task_current();
        uint32_t value = 0;
        EXPECT_TRUE(mirt_kernel_notify_wait(kIndex, 0, 0xFFFFFFFF, &value, MirtWaitForever));
        got = value;
    });
    ASSERT_TRUE(eventually([&] { return waiter.load() != nullptr; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The return is the word after the bits are set (0 | 0x40), not the earlier 0.
    EXPECT_EQ(mirt_kernel_notify(waiter, kIndex, 0x40), 0x40u);
    t.join();
    EXPECT_EQ(got.load(), 0x40u);
}

// With the 1000 Hz tick checked in TimeAndDelays, a 20 tick timeout must last at least 20 ms.
TEST(Kernel, NotifyWaitTimesOutAfterTicks) {
    std::thread([] {
        uint64_t start = now_ms();
        uint32_t value = 0;
        EXPECT_FALSE(mirt_kernel_notify_wait(kIndex, 0, 0, &value, 20));
        EXPECT_GE(now_ms() - start, 20u);
    }).join();
}

// Here the word is tested against `bits`, whether or not a notification is pending. In
// any_met_clears, 0b1001 shares bit 0 with 0b0011, so the wait succeeds and clear removes only the
// requested bits: 0b1001 & ~0b0011 = 0b1000. In all_met, 0b0111 becomes 0b0100.
struct WaitBitsCase {
    const char* name;
    uint32_t present;
    uint32_t bits;
    bool wait_all;
    bool clear;
    bool met;
    uint32_t after;
};

class KernelNotifyWaitBits : public testing::TestWithParam<WaitBitsCase> {};

TEST_P(KernelNotifyWaitBits, ChecksTheWordNotThePendingState) {
    const WaitBitsCase& c = GetParam();
    std::thread([&] {
        MirtKernelTaskHandle self = mirt_kernel_task_current();
        mirt_kernel_notify(self, kIndex, c.present);
        // Consume the pending state: the bits must still count.
        mirt_kernel_notify_wait(kIndex, 0, 0, nullptr, 0);
        uint32_t value = 0;
        EXPECT_EQ(mirt_kernel_notify_wait_bits(kIndex, c.bits, c.wait_all, c.clear, &value, 0),
                  c.met);
        // `value` is the word as it was before any clearing, in both met and unmet cases.
        EXPECT_EQ(value, c.present);
        EXPECT_EQ(mirt_kernel_notify_get(self, kIndex), c.after);
    }).join();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KernelNotifyWaitBits,
    testing::Values(WaitBitsCase{"any_met_clears", 0b1001, 0b0011, false, true, true, 0b1000},
                    WaitBitsCase{"any_met_keeps", 0b1001, 0b0011, false, false, true, 0b1001},
                    WaitBitsCase{"all_missing_one", 0b0001, 0b0011, true, true, false, 0b0001},
                    WaitBitsCase{"all_met", 0b0111, 0b0011, true, true, true, 0b0100},
                    WaitBitsCase{"any_none", 0b0100, 0b0011, false, true, false, 0b0100}),
    [](const testing::TestParamInfo<WaitBitsCase>& info) { return std::string(info.param.name); });

// Entries nest like a counter: masking lasts until the outermost exit, so one exit after two
// entries still reports masked.
TEST(Kernel, CriticalSectionNestsAndMasks) {
    std::thread([] {
        EXPECT_FALSE(mirt_kernel_is_masked());
        mirt_kernel_enter_critical();
        mirt_kernel_enter_critical();
        EXPECT_TRUE(mirt_kernel_is_masked());
        // Before the scheduler runs only a handler counts as interrupt context.
        EXPECT_FALSE(mirt_kernel_is_irq_or_masked());
        EXPECT_FALSE(mirt_kernel_is_isr());
        mirt_kernel_exit_critical();
        EXPECT_TRUE(mirt_kernel_is_masked());
        mirt_kernel_exit_critical();
        EXPECT_FALSE(mirt_kernel_is_masked());
    }).join();
}

// The latch guarantees the holder is inside the critical section before the handler starts.
// `released` is set just before the exit, so a handler that saw it true was held back by the
// section.
TEST(Kernel, InterruptHandlerIsExcludedByCriticalSection) {
    Latch entered;
    std::atomic<bool> released{false};
    std::atomic<bool> handler_saw_released{false};
    std::thread holder([&] {
        mirt_kernel_enter_critical();
        entered.open();
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        released = true;
        mirt_kernel_exit_critical();
    });
    entered.wait();
    std::thread handler([&] {
        mirt_kernel_isr_enter();
        handler_saw_released = released.load();
        EXPECT_TRUE(mirt_kernel_is_isr());
        EXPECT_TRUE(mirt_kernel_is_irq_or_masked());
        mirt_kernel_isr_exit();
        EXPECT_FALSE(mirt_kernel_is_isr());
    });
    holder.join();
    handler.join();
    EXPECT_TRUE(handler_saw_released.load());
}

// Interrupt time is counted in microseconds, so a 5 ms stay between isr_enter and isr_exit adds at
// least 5000. The unsigned difference stays correct across one wrap of the counter.
TEST(Kernel, InterruptTimeIsAccounted) {
    uint32_t before = mirt_kernel_get_isr_time();
    std::thread([] {
        mirt_kernel_isr_enter();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        mirt_kernel_isr_exit();
    }).join();
    EXPECT_GE(mirt_kernel_get_isr_time() - before, 5000u);
}

// A task entry that records what it sees and then waits to be deleted.
struct TaskProbe {
    // The fields are atomics because the task thread writes them while the test thread polls them.
    std::atomic<bool> ran{false};
    std::atomic<void*> argument{nullptr};
    std::atomic<MirtKernelTaskHandle> self{nullptr};
    Latch go_on;
    std::atomic<uint32_t> stack_free_before{0};
    std::atomic<uint32_t> stack_free_after{0};
};

// Writes `bytes` of the real stack so the paint is overwritten there.
__attribute__((noinline, no_sanitize("address"))) void touch_stack(size_t bytes) {
    // The buffer is volatile so the zeroing loop is not removed; writes stop at the smaller of
    // `bytes` and 48 KiB.
    volatile uint8_t block[48 * 1024];
    for (size_t i = 0; i < bytes && i < sizeof(block); i++) block[i] = 0;
}

// Measures the stack low-water mark before and after using 32 KiB. It then waits for the test and
// suspends itself, because the test can only delete a task that is not the caller; delete_self is
// a crash case.
void probe_entry(void* argument) {
    auto* probe = static_cast<TaskProbe*>(argument);
    probe->argument = argument;
    probe->self = mirt_kernel_task_current();
    probe->stack_free_before = mirt_kernel_task_get_stack_min_free(probe->self);
    touch_stack(32 * 1024);
    probe->stack_free_after = mirt_kernel_task_get_stack_min_free(probe->self);
    probe->ran = true;
    probe->go_on.wait();
    mirt_kernel_task_suspend_self();
}

TEST(Kernel, TaskRunsOnItsOwnStackAndIsDeleted) {
    TaskProbe probe;
    MirtKernelTask task{};
    // Passed as the device stack; the snapshot must report its address as stack_start.
    static uint8_t device_stack[4096];
    // The name is 40 characters, and get_name returns only its first 31.
    const std::string long_name(40, 'n');
    ASSERT_TRUE(mirt_kernel_task_create(&task, probe_entry, &probe, long_name.c_str(), 4096, 20,
                                        device_stack));
    ASSERT_TRUE(eventually([&] { return probe.ran.load(); }));
    EXPECT_EQ(probe.argument.load(), &probe);
    EXPECT_EQ(probe.self.load(), &task);
    EXPECT_EQ(std::string(mirt_kernel_task_get_name(&task)), long_name.substr(0, 31));
    EXPECT_EQ(mirt_kernel_task_get_priority(&task), 20u);
    mirt_kernel_task_set_priority(&task, 7);
    EXPECT_EQ(mirt_kernel_task_get_priority(&task), 7u);

    // High-water mark against the requested 4096 bytes: 32 KiB of host stack is at least
    // 32 KiB / scale device bytes more.
    EXPECT_GT(probe.stack_free_before.load(), 0u);
    EXPECT_LE(probe.stack_free_before.load(), 4096u);
    // The sum sits on the left so the check cannot underflow when the used bytes exceed the free
    // count.
    EXPECT_LE(probe.stack_free_after.load() + 32 * 1024 / MIRT_KERNEL_STACK_SCALE,
              probe.stack_free_before.load());

    bool seen = false;
    auto visit = [&](const MirtKernelTaskStatus* status) {
        if (status->handle != &task) return;
        seen = true;
        EXPECT_EQ(status->stack_start, reinterpret_cast<uintptr_t>(device_stack));
        // stack_end is the address of the last 4-byte word, hence the +4: 4092 + 4 = 4096.
        EXPECT_EQ(status->stack_end - status->stack_start + 4, sizeof(device_stack));
        EXPECT_EQ(status->stack_min_free, probe.stack_free_after.load());
        EXPECT_EQ(status->priority, 7u);
    };
    // A captureless lambda converts to the callback pointer. The capturing `visit` travels through
    // the context and is cast back by its decltype.
    mirt_kernel_task_snapshot(
        [](const MirtKernelTaskStatus* status, void* context) {
            (*static_cast<decltype(visit)*>(context))(status);
        },
        &visit);
    EXPECT_TRUE(seen);

    // Only once the task has suspended itself is it deleted; deletion must reset priv to null.
    probe.go_on.open();
    ASSERT_TRUE(eventually(
        [&] { return mirt_kernel_task_get_state(&task) == MirtKernelTaskStateSuspended; }));
    mirt_kernel_task_delete(&task);
    EXPECT_EQ(task.priv, nullptr);
}

// Slot 0 set on one thread is not visible from a nested thread, which has a block of its own. Slot
// 2 is out of range, per the tls_slot crash case.
TEST(Kernel, TlsSlotsArePerTask) {
    std::thread([] {
        MirtKernelTaskHandle self = mirt_kernel_task_current();
        int marker = 0;
        mirt_kernel_task_tls_set(self, 0, &marker);
        EXPECT_EQ(mirt_kernel_task_tls_get(self, 0), &marker);
        std::thread([] {
            EXPECT_EQ(mirt_kernel_task_tls_get(mirt_kernel_task_current(), 0), nullptr);
        }).join();
    }).join();
}

// A thread not created by task_create gets a block named "main" in the running state, and repeated
// calls return the same handle.
TEST(Kernel, ForeignThreadGetsMainBlock) {
    std::thread([] {
        MirtKernelTaskHandle self = mirt_kernel_task_current();
        ASSERT_NE(self, nullptr);
        EXPECT_EQ(mirt_kernel_task_current(), self);
        EXPECT_STREQ(mirt_kernel_task_get_name(self), "main");
        EXPECT_EQ(mirt_kernel_task_get_state(self), MirtKernelTaskStateRunning);
    }).join();
}

struct SnapshotRow {
    std::string name;
    MirtKernelTaskState state;
    uint32_t runtime;
};

// Names are copied into owned strings so the rows do not depend on the status records once the
// callback returns.
std::vector<SnapshotRow> snapshot() {
    std::vector<SnapshotRow> rows;
    mirt_kernel_task_snapshot(
        [](const MirtKernelTaskStatus* status, void* context) {
            static_cast<std::vector<SnapshotRow>*>(context)->push_back(
                {status->name, status->state, status->runtime_counter});
        },
        &rows);
    return rows;
}

// The pointer points into `rows`, so callers keep that vector alive while they use the row.
const SnapshotRow* find_row(const std::vector<SnapshotRow>& rows, const std::string& name) {
    for (const auto& row : rows) {
        if (row.name == name) return &row;
    }
    return nullptr;
}

// Uses at least 12 ms of CPU, sets phase 1 and blocks forever on the notification. After a notify
// it sets phase 2 and suspends itself so the test can delete it.
void blocked_entry(void* argument) {
    auto* phase = static_cast<std::atomic<int>*>(argument);
    core_test::burn_cpu_ms(12);  // so the run-time counter moves
    *phase = 1;
    mirt_kernel_notify_wait(kIndex, 0, 0, nullptr, MirtWaitForever);
    *phase = 2;
    mirt_kernel_task_suspend_self();
}

TEST(Kernel, SnapshotReportsStatesAndCpuTime) {
    std::atomic<int> phase{0};
    MirtKernelTask task{};
    ASSERT_TRUE(mirt_kernel_task_create(&task, blocked_entry, &phase, "SnapTask", 2048, 16));
    ASSERT_TRUE(eventually([&] { return phase.load() == 1; }));
    // Phase 1 is set just before the wait, so the blocked state is polled rather than assumed.
    ASSERT_TRUE(eventually([&] {
        const auto rows = snapshot();
        const SnapshotRow* row = find_row(rows, "SnapTask");
        return row && row->state == MirtKernelTaskStateBlocked;
    }));
    const auto rows = snapshot();
    const SnapshotRow* row = find_row(rows, "SnapTask");
    ASSERT_NE(row, nullptr);
    // The 12 ms burned shows as runtime in microseconds; the check asks for 10000 to leave a
    // margin.
    EXPECT_GE(row->runtime, 10000u);  // microseconds of CPU time

    // Any bit wakes the wait; the task then suspends, and after delete it must vanish from the
    // snapshot.
    mirt_kernel_notify(&task, kIndex, 1);
    ASSERT_TRUE(eventually([&] {
        const auto now = snapshot();
        const SnapshotRow* r = find_row(now, "SnapTask");
        return r && r->state == MirtKernelTaskStateSuspended;
    }));
    mirt_kernel_task_delete(&task);
    const auto after = snapshot();
    EXPECT_EQ(find_row(after, "SnapTask"), nullptr);
}

// Pended calls run on the timer service task, named TimersSrv with priority 2, and receive the
// context and the argument unchanged (77 here).
TEST(Kernel, TimerThreadRunsPendedCalls) {
    struct Seen {
        std::atomic<bool> done{false};
        std::string name;
        uint32_t priority = 0;
        uint32_t argument = 0;
    } seen;
    ASSERT_TRUE(mirt_kernel_timer_pend_call(
        [](void* context, uint32_t argument) {
            auto* s = static_cast<Seen*>(context);
            MirtKernelTaskHandle self = mirt_kernel_task_current();
            s->name = mirt_kernel_task_get_name(self);
            s->priority = mirt_kernel_task_get_priority(self);
            s->argument = argument;
            s->done = true;
        },
        &seen, 77));
    ASSERT_TRUE(eventually([&] { return seen.done.load(); }));
    EXPECT_EQ(seen.name, "TimersSrv");
    EXPECT_EQ(seen.priority, 2u);
    EXPECT_EQ(seen.argument, 77u);
}

// The first call blocks the timer thread on the latch so the queue is not drained.
// MIRT_KERNEL_TIMER_QUEUE_LENGTH calls from interrupt context then fill the queue, and the next
// one is refused instead of waiting. After release, exactly that many counts run; the refused call
// never does.
TEST(Kernel, TimerQueueFullRefusesInterruptCalls) {
    Latch release;
    std::atomic<bool> blocking{false};
    std::atomic<int> ran{0};
    auto count = [](void* context, uint32_t) { ++*static_cast<std::atomic<int>*>(context); };
    struct Blocker {
        Latch* release;
        std::atomic<bool>* blocking;
    } blocker{&release, &blocking};
    ASSERT_TRUE(mirt_kernel_timer_pend_call(
        [](void* context, uint32_t) {
            auto* b = static_cast<Blocker*>(context);
            *b->blocking = true;
            b->release->wait();
        },
        &blocker, 0));
    ASSERT_TRUE(eventually([&] { return blocking.load(); }));
    for (size_t i = 0; i < MIRT_KERNEL_TIMER_QUEUE_LENGTH; i++) {
        ASSERT_TRUE(core_test::in_isr([&] { return mirt_kernel_timer_pend_call(count, &ran, 0); }));
    }
    EXPECT_FALSE(core_test::in_isr([&] { return mirt_kernel_timer_pend_call(count, &ran, 0); }));
    release.open();
    ASSERT_TRUE(eventually([&] { return ran.load() == int(MIRT_KERNEL_TIMER_QUEUE_LENGTH); }));
}

struct TimerProbe {
    std::atomic<int> fired{0};
    std::atomic<uint64_t> first_ms{0};
};

TEST(Kernel, SoftwareTimersOnceAndPeriodic) {
    // Post-increment makes only the first firing record first_ms.
    auto fire = [](void* context) {
        auto* p = static_cast<TimerProbe*>(context);
        if (p->fired++ == 0) p->first_ms = now_ms();
    };
    TimerProbe once_probe, periodic_probe;
    MirtKernelTimer once{}, periodic{};
    // The last argument picks one-shot (false) or periodic (true), as the probe names match.
    mirt_kernel_timer_init(&once, fire, &once_probe, false);
    mirt_kernel_timer_init(&periodic, fire, &periodic_probe, true);
    uint64_t start = now_ms();
    mirt_kernel_timer_start(&once, 20);
    mirt_kernel_timer_start(&periodic, 10);
    EXPECT_TRUE(mirt_kernel_timer_is_active(&once));
    // Four periodic firings take about 40 ms, well past the 20 ms one-shot, which by then must
    // have fired exactly once and gone inactive.
    ASSERT_TRUE(eventually([&] { return periodic_probe.fired.load() >= 4; }));
    ASSERT_TRUE(eventually([&] { return once_probe.fired.load() == 1; }));
    EXPECT_GE(once_probe.first_ms.load() - start, 20u);
    EXPECT_GE(periodic_probe.first_ms.load() - start, 10u);
    EXPECT_FALSE(mirt_kernel_timer_is_active(&once));
    mirt_kernel_timer_stop(&periodic);
    EXPECT_FALSE(mirt_kernel_timer_is_active(&periodic));
    int after_stop = periodic_probe.fired.load();
    // 40 ms spans four periods of the stopped timer, so any late firing would raise the count.
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    EXPECT_EQ(periodic_probe.fired.load(), after_stop);
    EXPECT_EQ(once_probe.fired.load(), 1);
    mirt_kernel_timer_deinit(&once);
    mirt_kernel_timer_deinit(&periodic);
}

TEST(Kernel, TimeAndDelays) {
    // At 1000 Hz a tick is 1 ms, so 123 ms converts to 123 ticks.
    EXPECT_EQ(mirt_kernel_get_tick_frequency(), 1000u);
    EXPECT_EQ(mirt_ms_to_ticks(123), 123u);
    struct DelayCase {
        void (*delay)(uint32_t);
        uint32_t amount;
        uint32_t at_least_ms;
    } cases[] = {{mirt_delay_tick, 15, 15}, {mirt_delay_ms, 15, 15}, {mirt_delay_us, 3000, 3}};
    for (const auto& c : cases) {
        uint32_t tick = mirt_get_tick();
        uint64_t start = now_ms();
        c.delay(c.amount);
        EXPECT_GE(now_ms() - start, c.at_least_ms);
        EXPECT_GE(mirt_get_tick() - tick, c.at_least_ms - 1);
    }
    // The runtime total is in microseconds, so 5 ms of sleep must add at least 5000.
    uint32_t total = mirt_kernel_get_runtime_total();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GE(mirt_kernel_get_runtime_total() - total, 5000u);
}

// The start gate: with tasks held, nothing runs until the scheduler starts; after it, the
// kernel reports running. Runs in a child process since the scheduler never returns.
std::atomic<bool> g_scheduler_starting{false};

// Exits 1 if it ran before the gate opened, 7 if the kernel reports running and 2 if not. Only 7
// counts as a pass.
void gate_entry(void*) {
    // Entered before the test let the scheduler start: the gate did not hold.
    if (!g_scheduler_starting.load()) _exit(1);
    _exit(mirt_kernel_is_running() ? 7 : 2);
}

// EXPECT_EXIT runs the block in a child process. Codes 3 to 5 report a failed step before the
// scheduler starts, and start_scheduler does not return, so only gate_entry's _exit can end the
// child with 7.
TEST(KernelDeathTest, HeldTasksStartWithTheScheduler) {
    core_test::threadsafe_death_tests();
    EXPECT_EXIT(
        {
            static MirtKernelTask task{};
            mirt_kernel_hold_tasks();
            if (mirt_kernel_is_running()) _exit(3);
            if (!mirt_kernel_task_create(&task, gate_entry, nullptr, "Gate", 1024, 4)) _exit(4);
            // The task parks itself at the gate.
            if (!core_test::eventually([] {
                    // The held task must reach Suspended at the gate before the flag is set,
                    // proving it did not run early.
                    return mirt_kernel_task_get_state(&task) == MirtKernelTaskStateSuspended;
                })) {
                _exit(5);
            }
            g_scheduler_starting = true;
            mirt_kernel_start_scheduler();
        },
        testing::ExitedWithCode(7), "");
}

// Each action breaks one kernel precondition. The test expects the resulting mirt_check failure to
// exit with code 3 and print "mirt_check failed".
struct KernelCrashCase {
    const char* name;
    void (*action)();
};

class KernelCrash : public testing::TestWithParam<KernelCrashCase> {};

TEST_P(KernelCrash, EndsInCheck) {
    core_test::threadsafe_death_tests();
    EXPECT_EXIT(GetParam().action(), testing::ExitedWithCode(3), "mirt_check failed");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KernelCrash,
    testing::Values(
        KernelCrashCase{"notify_index",
                        [] { mirt_kernel_notify(mirt_kernel_task_current(), 3, 1); }},
        KernelCrashCase{"tls_slot",
                        [] { mirt_kernel_task_tls_get(mirt_kernel_task_current(), 2); }},
        KernelCrashCase{"exit_without_enter", [] { mirt_kernel_exit_critical(); }},
        KernelCrashCase{"isr_exit_without_enter", [] { mirt_kernel_isr_exit(); }},
        KernelCrashCase{"resume_without_suspend", [] { mirt_kernel_resume_all(); }},
        KernelCrashCase{"delete_self", [] { mirt_kernel_task_delete(mirt_kernel_task_current()); }},
        KernelCrashCase{"delay_tick_in_isr",
                        [] {
                            // Entering interrupt context first makes the blocking delay a
                            // precondition failure.
                            mirt_kernel_isr_enter();
                            mirt_delay_tick(1);
                        }},
        KernelCrashCase{"priority_above_31",
                        [] { mirt_kernel_task_set_priority(mirt_kernel_task_current(), 32); }}),
    [](const testing::TestParamInfo<KernelCrashCase>& info) {
        // The row name becomes the test parameter name.
        return std::string(info.param.name);
    });

}  // namespace
