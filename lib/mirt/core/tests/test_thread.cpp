// Threads: life cycle and which thread runs each state callback, configuration rules, appid
// inheritance, signals, thread flags, heap trace balance and thread-local storage.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mirt/core/kernel.h"
#include "mirt/core/log.h"
#include "mirt/core/memmgr.h"
#include "mirt/core/thread.h"
#include "test_core_support.h"

using core_test::eventually;
using core_test::now_ms;
using core_test::run_in_thread;
using core_test::start_runtime;

namespace {

// One entry per state callback: the state, the thread that ran the callback, and whether the
// thread's task was still alive.
struct StateEvent {
    MirtThreadState state;
    MirtThreadId caller;
    bool task_alive;  // the thread's kernel task still existed
};

// Shared by the test thread and the callbacks; the mutex guards events because callbacks run on
// more than one thread, and runs counts callback executions across restarts.
struct LifeCycle {
    std::mutex mutex;
    std::vector<StateEvent> events;
    std::atomic<int> runs{0};
};

// Treats a non-null name for the thread's id as the sign that its kernel task still exists, which
// fills task_alive.
void record_state(MirtThread* thread, MirtThreadState state, void* context) {
    auto* life = static_cast<LifeCycle*>(context);
    std::lock_guard lock(life->mutex);
    life->events.push_back({state, mirt_thread_get_current_id(),
                            mirt_thread_get_name(mirt_thread_get_id(thread)) != nullptr});
}

// Returns 41 on the first run and 42 on the second, so the return code shows how many times the
// callback ran; it also requires the Running state while the callback executes.
int32_t count_run(void* context) {
    auto* life = static_cast<LifeCycle*>(context);
    EXPECT_EQ(mirt_thread_get_state(mirt_thread_get_current()), MirtThreadStateRunning);
    return 40 + ++life->runs;
}

// Each start must produce exactly four callbacks: Starting on the starting thread, Running and
// Stopping on the thread itself, and Stopped on a third thread once the task is gone.
TEST(Thread, StateCallbacksRunInTheDocumentedThreads) {
    start_runtime();
    LifeCycle life;
    MirtThread* thread = mirt_thread_alloc_ex("LifeCycle", 2048, count_run, &life);
    mirt_thread_set_state_callback(thread, record_state);
    mirt_thread_set_state_context(thread, &life);
    EXPECT_EQ(mirt_thread_get_state(thread), MirtThreadStateStopped);

    for (int run = 1; run <= 2; run++) {  // a stopped thread can be started again
        {
            // Events from the previous run are cleared under the lock so each run is checked on
            // its own four entries.
            std::lock_guard lock(life.mutex);
            life.events.clear();
        }
        mirt_thread_start(thread);
        EXPECT_TRUE(mirt_thread_join(thread));
        // run 1 expects 41 and run 2 expects 42, so the callback must run exactly once per start.
        EXPECT_EQ(mirt_thread_get_return_code(thread), 40 + run);

        std::lock_guard lock(life.mutex);
        ASSERT_EQ(life.events.size(), 4u);
        MirtThreadId self = mirt_thread_get_id(thread);
        MirtThreadId starter = mirt_thread_get_current_id();
        EXPECT_EQ(life.events[0].state, MirtThreadStateStarting);
        EXPECT_EQ(life.events[0].caller, starter);
        EXPECT_EQ(life.events[1].state, MirtThreadStateRunning);
        EXPECT_EQ(life.events[1].caller, self);
        EXPECT_EQ(life.events[2].state, MirtThreadStateStopping);
        EXPECT_EQ(life.events[2].caller, self);
        EXPECT_TRUE(life.events[2].task_alive);
        EXPECT_EQ(life.events[3].state, MirtThreadStateStopped);
        // Stopped must come from neither the thread itself nor the starter, and by then the task
        // lookup must fail.
        EXPECT_NE(life.events[3].caller, self);
        EXPECT_NE(life.events[3].caller, starter);
        EXPECT_FALSE(life.events[3].task_alive);
    }
    mirt_thread_free(thread);
}

// Joining a thread that has already reached Stopped must return true at once and keep the return
// code of 5.
TEST(Thread, JoinOfFinishedThreadReturnsTrue) {
    start_runtime();
    MirtThread* thread = mirt_thread_alloc_ex(
        "Quick", 1024, [](void*) -> int32_t { return 5; }, nullptr);
    mirt_thread_start(thread);
    ASSERT_TRUE(
        eventually([&] { return mirt_thread_get_state(thread) == MirtThreadStateStopped; }));
    EXPECT_TRUE(mirt_thread_join(thread));
    EXPECT_EQ(mirt_thread_get_return_code(thread), 5);
    mirt_thread_free(thread);
}

// The thread is freed from inside its own Stopped callback; the flag is set only after
// mirt_thread_free returns, and the test never touches the thread afterwards.
TEST(Thread, FreeingFromStoppedCallbackIsSafe) {
    start_runtime();
    std::atomic<bool> freed{false};
    MirtThread* thread = mirt_thread_alloc_ex(
        "Hook", 1024, [](void*) -> int32_t { return 0; }, nullptr);
    mirt_thread_set_state_callback(thread, [](MirtThread* t, MirtThreadState state, void* ctx) {
        if (state != MirtThreadStateStopped) return;
        mirt_thread_free(t);
        *static_cast<std::atomic<bool>*>(ctx) = true;
    });
    mirt_thread_set_state_context(thread, &freed);
    mirt_thread_start(thread);
    EXPECT_TRUE(eventually([&] { return freed.load(); }));
}

// Settings made while the thread is stopped must be visible from inside it, and
// mirt_thread_set_current_priority must change the priority of the running task.
TEST(Thread, NamesAppidsAndPriorities) {
    start_runtime();
    MirtThread* thread = mirt_thread_alloc();
    mirt_thread_set_name(thread, "Named");
    mirt_thread_set_appid(thread, "my_app");
    mirt_thread_set_stack_size(thread, 2048);
    mirt_thread_set_priority(thread, MirtThreadPriorityHigh);
    struct Seen {
        std::string name, appid;
        uint32_t priority = 0, raised = 0;
    } seen;
    mirt_thread_set_callback(thread, [](void* context) -> int32_t {
        auto* s = static_cast<Seen*>(context);
        MirtThreadId id = mirt_thread_get_current_id();
        s->name = mirt_thread_get_name(id);
        s->appid = mirt_thread_get_appid(id);
        s->priority = mirt_kernel_task_get_priority(id);
        mirt_thread_set_current_priority(MirtThreadPriorityHighest);
        s->raised = mirt_kernel_task_get_priority(id);
        return 0;
    });
    mirt_thread_set_context(thread, &seen);
    mirt_thread_start(thread);
    mirt_thread_join(thread);
    EXPECT_EQ(seen.name, "Named");
    EXPECT_EQ(seen.appid, "my_app");
    EXPECT_EQ(seen.priority, uint32_t(MirtThreadPriorityHigh));
    EXPECT_EQ(seen.raised, uint32_t(MirtThreadPriorityHighest));
    mirt_thread_free(thread);

    // Threads that are not MirtThreads, and interrupt context.
    EXPECT_STREQ(mirt_thread_get_appid(mirt_thread_get_current_id()), "system");
    EXPECT_STREQ(mirt_thread_get_appid(nullptr), "system");
    EXPECT_EQ(mirt_thread_get_current(), nullptr);
    // Inside core_test::in_isr there is no thread name, the appid is "system" and the stack space
    // is reported as 0.
    EXPECT_EQ(core_test::in_isr([] { return mirt_thread_get_name(mirt_thread_get_current_id()); }),
              nullptr);
    EXPECT_STREQ(
        core_test::in_isr([] { return mirt_thread_get_appid(mirt_thread_get_current_id()); }),
        "system");
    EXPECT_EQ(
        core_test::in_isr([] { return mirt_thread_get_stack_space(mirt_thread_get_current_id()); }),
        0u);
}

// Starts `thread` and returns the appid it sees from inside.
std::string appid_inside(MirtThread* thread) {
    // Static so the captureless callback, which converts to a plain function pointer, can write
    // the result; each call joins before returning, so nested calls run one after another.
    static std::string seen;
    mirt_thread_set_stack_size(thread, 1024);
    mirt_thread_set_callback(thread, [](void*) -> int32_t {
        seen = mirt_thread_get_appid(mirt_thread_get_current_id());
        return 0;
    });
    mirt_thread_start(thread);
    mirt_thread_join(thread);
    return seen;
}

// Under start_runtime both a thread with no appid and a child made by a thread whose appid is
// "parent_app" see "driver", so here the parent's appid is not passed on.
TEST(Thread, AppidIsDriverBeforeTheScheduler) {
    start_runtime();
    MirtThread* thread = mirt_thread_alloc();
    EXPECT_STREQ(mirt_thread_get_appid(mirt_thread_get_id(thread)), "system");  // no task yet
    EXPECT_EQ(appid_inside(thread), "driver");
    mirt_thread_set_appid(thread, "parent_app");
    std::string child_appid;
    // The callback writes the child's appid through this context pointer.
    mirt_thread_set_context(thread, &child_appid);
    mirt_thread_set_callback(thread, [](void* context) -> int32_t {
        MirtThread* child = mirt_thread_alloc();
        std::string seen = appid_inside(child);
        mirt_thread_free(child);
        *static_cast<std::string*>(context) = seen;
        return 0;
    });
    mirt_thread_start(thread);
    mirt_thread_join(thread);
    EXPECT_EQ(child_appid, "driver");
    mirt_thread_free(thread);
}

// Appid inheritance once the scheduler runs, in a child process (the scheduler never returns).
int32_t appid_parent(void*) {
    // A child made by this MirtThread must inherit "parent_app", while a thread allocated on a
    // plain std::thread must get "unknown"; exit code 7 reports that both held and 1 that either
    // failed, and _exit is used because control never returns from the scheduler.
    MirtThread* child = mirt_thread_alloc();
    std::string inherited = appid_inside(child);
    mirt_thread_free(child);
    std::string orphan_appid;
    std::thread([&] {
        MirtThread* orphan = mirt_thread_alloc();
        orphan_appid = appid_inside(orphan);
        mirt_thread_free(orphan);
    }).join();
    _exit(inherited == "parent_app" && orphan_appid == "unknown" ? 7 : 1);
}

TEST(ThreadDeathTest, AppidIsInheritedOnceTheSchedulerRuns) {
    core_test::threadsafe_death_tests();
    // The statement runs in the child in this order and never returns normally, so exit code 7 can
    // come only from appid_parent; the empty pattern accepts any output.
    EXPECT_EXIT(
        {
            mirt_thread_init();
            std::thread(mirt_thread_scrub).detach();
            mirt_kernel_hold_tasks();
            MirtThread* parent = mirt_thread_alloc_ex("Parent", 4096, appid_parent, nullptr);
            mirt_thread_set_appid(parent, "parent_app");
            mirt_thread_start(parent);
            mirt_kernel_start_scheduler();
        },
        testing::ExitedWithCode(7), "");
}

TEST(Thread, SignalsReachTheCallback) {
    start_runtime();
    MirtThread* thread = mirt_thread_alloc();
    // With no handler installed, a signal is not handled and returns false.
    EXPECT_FALSE(mirt_thread_signal(thread, MirtThreadSignalExit, nullptr));
    struct Received {
        uint32_t signal = 99;
        void* arg = nullptr;
        void* context = nullptr;
    } received;
    auto handler = [](uint32_t signal, void* arg, void* context) {
        auto* r = static_cast<Received*>(context);
        r->signal = signal;
        r->arg = arg;
        r->context = context;
        return signal == MirtThreadSignalExit;
    };
    mirt_thread_set_signal_callback(thread, handler, &received);
    EXPECT_EQ(mirt_thread_get_signal_callback(thread), handler);
    int token = 0;
    // The handler's return value becomes the result, and it receives both the argument and the
    // context given at installation.
    EXPECT_TRUE(mirt_thread_signal(thread, MirtThreadSignalExit, &token));
    EXPECT_EQ(received.signal, MirtThreadSignalExit);
    EXPECT_EQ(received.arg, &token);
    EXPECT_EQ(received.context, &received);
    // Signal 1 still reaches the handler, which records it, but the handler returns false for it.
    EXPECT_FALSE(mirt_thread_signal(thread, 1, nullptr));
    EXPECT_EQ(received.signal, 1u);

    // A running thread may install its own handler; others signal it meanwhile.
    std::atomic<bool> installed{false};
    std::atomic<bool> stop{false};
    struct Ctx {
        std::atomic<bool>* installed;
        std::atomic<bool>* stop;
    } ctx{&installed, &stop};
    // Clearing the handler from the test thread is allowed while the thread is stopped; the
    // signal_callback_from_other_thread crash case shows the same call is rejected once the thread
    // runs.
    mirt_thread_set_signal_callback(thread, nullptr, nullptr);
    mirt_thread_set_stack_size(thread, 2048);
    mirt_thread_set_context(thread, &ctx);
    mirt_thread_set_callback(thread, [](void* context) -> int32_t {
        auto* c = static_cast<Ctx*>(context);
        // The running thread installs its own handler, passing the stop flag as the handler's
        // context.
        mirt_thread_set_signal_callback(
            mirt_thread_get_current(),
            [](uint32_t signal, void*, void* stop) {
                if (signal != MirtThreadSignalExit) return false;
                *static_cast<std::atomic<bool>*>(stop) = true;
                return true;
            },
            c->stop);
        *c->installed = true;
        while (!c->stop->load()) mirt_delay_tick(1);
        return 0;
    });
    mirt_thread_start(thread);
    ASSERT_TRUE(eventually([&] { return installed.load(); }));
    // Signal 3 is refused and leaves the loop running; the Exit signal is accepted and ends it, so
    // join returns.
    EXPECT_FALSE(mirt_thread_signal(thread, 3, nullptr));
    EXPECT_TRUE(mirt_thread_signal(thread, MirtThreadSignalExit, nullptr));
    mirt_thread_join(thread);
    mirt_thread_free(thread);
}

// preset is set before waiting; flags, options and timeout are the wait arguments; result is the
// expected return and left the flags still set afterwards.
struct FlagsCase {
    const char* name;
    uint32_t preset;
    uint32_t flags;
    uint32_t options;
    uint32_t timeout;
    uint32_t result;
    uint32_t left;
};

class ThreadFlags : public testing::TestWithParam<FlagsCase> {};

TEST_P(ThreadFlags, WaitResults) {
    const FlagsCase& c = GetParam();
    // Thread flags belong to the calling thread, so the case runs inside run_in_thread; failures
    // recorded there are turned into a count and checked on the test thread.
    int32_t failures = run_in_thread([&c]() -> int32_t {
        MirtThreadId self = mirt_thread_get_current_id();
        if (c.preset) {
            EXPECT_EQ(mirt_thread_flags_set(self, c.preset), c.preset);
        }
        uint64_t start = now_ms();
        EXPECT_EQ(mirt_thread_flags_wait(c.flags, c.options, c.timeout), c.result);
        // A timed-out wait must have lasted at least the timeout, measured with now_ms.
        if (c.result == MirtFlagErrorTimeout) {
            EXPECT_GE(now_ms() - start, c.timeout);
        }
        EXPECT_EQ(mirt_thread_flags_get(), c.left);
        return testing::Test::HasFailure() ? 1 : 0;
    });
    EXPECT_EQ(failures, 0);
}

// any_clears returns the flags as they were, 0b101, and clears only the matched bit, leaving
// 0b100; NoClear leaves all bits; a met wait-all clears both waited bits; a wait-all missing bit
// 0b010 returns Resource with timeout 0 and Timeout after 10, leaving the flags as they were; bit
// 31 in the mask is a parameter error.
INSTANTIATE_TEST_SUITE_P(
    Cases, ThreadFlags,
    testing::Values(
        FlagsCase{"any_clears", 0b101, 0b001, MirtFlagWaitAny, 0, 0b101, 0b100},
        FlagsCase{"any_no_clear", 0b011, 0b001, MirtFlagWaitAny | MirtFlagNoClear, 0, 0b011, 0b011},
        FlagsCase{"all_met", 0b110, 0b110, MirtFlagWaitAll, 0, 0b110, 0},
        FlagsCase{"all_missing_no_wait", 0b001, 0b011, MirtFlagWaitAll, 0, MirtFlagErrorResource,
                  0b001},
        FlagsCase{"all_missing_times_out", 0b001, 0b011, MirtFlagWaitAll, 10, MirtFlagErrorTimeout,
                  0b001},
        FlagsCase{"none_set_no_wait", 0, 0b1, MirtFlagWaitAny, 0, MirtFlagErrorResource, 0},
        FlagsCase{"top_bit_is_parameter_error", 0b1, 0x80000000u, MirtFlagWaitAny, 0,
                  MirtFlagErrorParameter, 0b1}),
    [](const testing::TestParamInfo<FlagsCase>& info) { return std::string(info.param.name); });

TEST(Thread, FlagsFromOtherThreadsAndInterrupts) {
    // A null thread id and a value with bit 31 set are both rejected with a parameter error, and
    // waiting inside core_test::in_isr returns MirtFlagErrorISR.
    EXPECT_EQ(mirt_thread_flags_set(nullptr, 1), MirtFlagErrorParameter);
    EXPECT_EQ(mirt_thread_flags_set(mirt_thread_get_current_id(), 0x80000001u),
              MirtFlagErrorParameter);
    EXPECT_EQ(core_test::in_isr([] { return mirt_thread_flags_wait(1, MirtFlagWaitAny, 0); }),
              MirtFlagErrorISR);

    std::atomic<MirtThreadId> waiter{nullptr};
    std::atomic<uint32_t> result{0};
    std::thread worker([&] {
        waiter = mirt_thread_get_current_id();
        // Wait-all over two separate sets: the bits accumulate.
        result = mirt_thread_flags_wait(0b11, MirtFlagWaitAll, MirtWaitForever);
    });
    ASSERT_TRUE(eventually([&] { return waiter.load() != nullptr; }));
    // The pauses give the worker time to enter its wait before each bit is set.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    mirt_thread_flags_set(waiter, 0b01);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // With only 0b01 set the wait-all on 0b11 is still pending, so result is still 0.
    EXPECT_EQ(result.load(), 0u);
    // Setting the second bit from inside core_test::in_isr completes the wait, which returns 0b11.
    core_test::in_isr([&] { return mirt_thread_flags_set(waiter, 0b10); });
    worker.join();
    EXPECT_EQ(result.load(), 0b11u);
}

// Slot 0 set on the test thread must read as null on a new thread; it is reset afterwards so later
// tests on this thread start empty, and the tls_index_1 crash case shows index 1 is rejected.
TEST(Thread, LocalStoragePointerIsPerThread) {
    int here = 0;
    mirt_thread_local_storage_pointer_set(0, &here);
    EXPECT_EQ(mirt_thread_local_storage_pointer_get(0), &here);
    EXPECT_EQ(run_in_thread([] { return mirt_thread_local_storage_pointer_get(0) ? 1 : 0; }), 0);
    mirt_thread_local_storage_pointer_set(0, nullptr);
}

// Heap trace: the balance is stored and logged at Error when memory is left, Info otherwise.
struct LogCapture {
    std::mutex mutex;
    std::string text;
    // Appends raw log bytes under the mutex because log output can arrive from the traced thread
    // while get reads from the test thread.
    static void handler(const uint8_t* data, size_t size, void* context) {
        auto* capture = static_cast<LogCapture*>(context);
        std::lock_guard lock(capture->mutex);
        capture->text.append(reinterpret_cast<const char*>(data), size);
    }
    std::string get() {
        std::lock_guard lock(mutex);
        return text;
    }
};

// name is both the thread name and the start of the expected log line; leak is how many bytes to
// leave allocated; level is the expected level letter.
struct HeapTraceCase {
    const char* name;
    size_t leak;
    const char* level;
};

class ThreadHeapTrace : public testing::TestWithParam<HeapTraceCase> {};

TEST_P(ThreadHeapTrace, BalanceIsReported) {
    start_runtime();
    const HeapTraceCase& c = GetParam();
    LogCapture capture;
    ASSERT_TRUE(mirt_log_add_handler({LogCapture::handler, &capture}));
    // The leaked pointer comes back to the test so it can be freed after the balance is read.
    struct Work {
        size_t leak;
        void* leaked = nullptr;
    } work{c.leak};
    MirtThread* thread = mirt_thread_alloc_ex(
        c.name, 2048,
        [](void* context) -> int32_t {
            auto* w = static_cast<Work*>(context);
            // An allocation freed within the thread must not count towards the balance.
            void* temporary = mirt_malloc(64);
            mirt_free(temporary);
            if (w->leak) w->leaked = mirt_malloc(w->leak);
            return 0;
        },
        &work);
    mirt_thread_enable_heap_trace(thread);
    mirt_thread_start(thread);
    mirt_thread_join(thread);
    mirt_log_remove_handler({LogCapture::handler, &capture});

    size_t balance = mirt_thread_get_heap_size(thread);
    // The leaky case requires only a lower bound of leak bytes, while the tidy case requires
    // exactly 0.
    if (c.leak) {
        EXPECT_GE(balance, c.leak);
    } else {
        EXPECT_EQ(balance, 0u);
    }
    // For the Leaky case this looks for "Leaky allocation balance: " followed by the stored
    // balance.
    std::string line = std::string(c.name) + " allocation balance: " + std::to_string(balance);
    std::string log = capture.get();
    size_t at = log.find(line);
    ASSERT_NE(at, std::string::npos) << log;
    // Takes the text from the start of the matching log line up to the match; when the match is on
    // the first line rfind gives npos, and npos + 1 wraps to 0, so the prefix starts at offset 0.
    std::string prefix = log.substr(log.rfind('\n', at) + 1, at - log.rfind('\n', at) - 1);
    // Expects "[E][MirtThread]" for Leaky and "[I][MirtThread]" for Tidy.
    EXPECT_NE(prefix.find(std::string("[") + c.level + "][MirtThread]"), std::string::npos)
        << prefix;
    // Freed only now, after the balance was read, so the reported balance included it.
    mirt_free(work.leaked);
    mirt_thread_free(thread);
}

INSTANTIATE_TEST_SUITE_P(Cases, ThreadHeapTrace,
                         testing::Values(HeapTraceCase{"Leaky", 100, "E"},
                                         HeapTraceCase{"Tidy", 0, "I"}),
                         [](const testing::TestParamInfo<HeapTraceCase>& info) {
                             return std::string(info.param.name);
                         });

// Programming errors.
struct ThreadCrashCase {
    const char* name;
    void (*action)();
    // Pattern matched against the child's output; most cases expect "mirt_check failed" and
    // service_returns its own text.
    const char* message;
};

class ThreadCrash : public testing::TestWithParam<ThreadCrashCase> {};

TEST_P(ThreadCrash, Crashes) {
    core_test::threadsafe_death_tests();
    // No runtime is started here; each action starts what it needs, and the process must end with
    // code 3.
    EXPECT_EXIT(GetParam().action(), testing::ExitedWithCode(3), GetParam().message);
}

// Never returns, keeping the thread running for the cases that need a thread that is not stopped.
int32_t park(void*) {
    for (;;) mirt_delay_tick(1000);
}

// Starts the runtime and returns a started thread whose callback never ends.
MirtThread* running_thread() {
    start_runtime();
    MirtThread* thread = mirt_thread_alloc_ex("Parked", 1024, park, nullptr);
    mirt_thread_start(thread);
    return thread;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ThreadCrash,
    testing::Values(
        ThreadCrashCase{"stack_zero", [] { mirt_thread_set_stack_size(mirt_thread_alloc(), 0); },
                        "mirt_check failed"},
        ThreadCrashCase{"stack_not_multiple_of_4",
                        [] { mirt_thread_set_stack_size(mirt_thread_alloc(), 6); },
                        "mirt_check failed"},
        ThreadCrashCase{"stack_too_large",
                        [] { mirt_thread_set_stack_size(mirt_thread_alloc(), 262144); },
                        "mirt_check failed"},
        ThreadCrashCase{
            "priority_above_31",
            [] { mirt_thread_set_priority(mirt_thread_alloc(), MirtThreadPriority(32)); },
            "mirt_check failed"},
        ThreadCrashCase{"start_without_callback",
                        [] {
                            // A stack size without a callback is rejected on start, and the next
                            // case shows a callback without a stack size is rejected too.
                            MirtThread* t = mirt_thread_alloc();
                            mirt_thread_set_stack_size(t, 1024);
                            mirt_thread_start(t);
                        },
                        "mirt_check failed"},
        ThreadCrashCase{"start_without_stack",
                        [] {
                            MirtThread* t = mirt_thread_alloc();
                            mirt_thread_set_callback(t, park);
                            mirt_thread_start(t);
                        },
                        "mirt_check failed"},
        ThreadCrashCase{"start_twice", [] { mirt_thread_start(running_thread()); },
                        "mirt_check failed"},
        ThreadCrashCase{"configure_while_running",
                        [] { mirt_thread_set_name(running_thread(), "x"); }, "mirt_check failed"},
        ThreadCrashCase{"free_while_running", [] { mirt_thread_free(running_thread()); },
                        "mirt_check failed"},
        ThreadCrashCase{"signal_callback_from_other_thread",
                        [] { mirt_thread_set_signal_callback(running_thread(), nullptr, nullptr); },
                        "mirt_check failed"},
        ThreadCrashCase{"return_code_while_running",
                        [] { mirt_thread_get_return_code(running_thread()); }, "mirt_check failed"},
        ThreadCrashCase{"tls_index_1", [] { mirt_thread_local_storage_pointer_get(1); },
                        "mirt_check failed"},
        ThreadCrashCase{"join_self",
                        [] {
                            // A thread joining itself is rejected.
                            run_in_thread([] {
                                mirt_thread_join(mirt_thread_get_current());
                                return 0;
                            });
                        },
                        "mirt_check failed"},
        ThreadCrashCase{
            "join_service",
            [] { mirt_thread_join(mirt_thread_alloc_service("Svc", 1024, park, nullptr)); },
            "mirt_check failed"},
        ThreadCrashCase{
            "free_service",
            [] { mirt_thread_free(mirt_thread_alloc_service("Svc", 1024, park, nullptr)); },
            "mirt_check failed"},
        ThreadCrashCase{"resize_service",
                        [] {
                            mirt_thread_set_stack_size(
                                mirt_thread_alloc_service("Svc", 1024, park, nullptr), 2048);
                        },
                        "mirt_check failed"},
        ThreadCrashCase{"service_returns",
                        [] {
                            // The service callback returns at once; the test thread then loops
                            // forever, so the process can end only through the failure raised for
                            // the returning service thread.
                            start_runtime();
                            MirtThread* t = mirt_thread_alloc_service(
                                "Svc", 1024, [](void*) -> int32_t { return 0; }, nullptr);
                            mirt_thread_start(t);
                            for (;;) mirt_delay_tick(100);
                        },
                        "Service threads MUST NOT return"}),
    [](const testing::TestParamInfo<ThreadCrashCase>& info) {
        return std::string(info.param.name);
    });

TEST(Thread, LargestStackIsAccepted) {
    MirtThread* thread = mirt_thread_alloc();
    // The largest size is accepted at the boundary; the thread is never started and is freed
    // straight away.
    mirt_thread_set_stack_size(thread, MIRT_THREAD_STACK_SIZE_MAX);
    mirt_thread_free(thread);
}

}  // namespace
