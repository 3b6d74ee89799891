// The loader on its own thread with test application tables: look-up by name and appid in table
// order, start with arguments, refusals and their texts, stop with and without a signal handler,
// lock and unlock, custom signals, the events, insomnia, and calls back into the loader from an
// application's signal handler and from an application that is ending.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "applications/services/loader/loader.h"
#include "applications/services/loader/loader_i.h"
#include "mirt/core/event_flag.h"
#include "mirt/core/record.h"
#include "mirt/core/thread.h"
#include "mirt_hal/power.h"

namespace {

// The one bit used both on the shared event flag and on each application thread's own flags.
constexpr uint32_t kReleaseFlag = 1;
// Every wait is bounded, so a hung loader fails a test instead of hanging it.
constexpr auto kDeadline = std::chrono::seconds(10);

// What the test applications saw. Left alive at exit: threads may still touch it.
struct Observed {
    std::mutex mutex;
    std::condition_variable changed;
    std::string args;
    std::vector<LoaderEventType> events;
    std::vector<uint32_t> signals;
    // What loader_is_locked returned inside the reentrant exit handler.
    bool reentrant_answer = false;
    // Whether the ending reentrant application still got its own name back.
    bool name_while_ending = false;
};
Observed& observed() {
    static auto* o = new Observed;
    return *o;
}

// Releases the applications that wait without a signal handler.
MirtEventFlag* release_flag() {
    // One flag for the whole process; SetUp clears its bit before each test.
    static MirtEventFlag* flag = mirt_event_flag_alloc();
    return flag;
}

// Atomic because application threads read the loader that SetUp stores.
std::atomic<Loader*> g_loader{nullptr};

bool on_signal(uint32_t signal, void* arg, void* context) {
    {
        std::lock_guard<std::mutex> lock(observed().mutex);
        observed().signals.push_back(signal);
    }
    // Exit wakes the application thread whose id came as the context and is accepted. Every signal
    // other than 5 and exit returns false.
    if (signal == MirtThreadSignalExit) {
        mirt_thread_flags_set(static_cast<MirtThreadId>(context), kReleaseFlag);
        return true;
    }
    // Signal 5 answers whatever the caller passed in.
    return signal == 5 && arg != nullptr && *static_cast<bool*>(arg);
}

// Handles signals, then records its arguments; returns 7.
int32_t waiter_app(void* args) {
    MirtThread* self = mirt_thread_get_current();
    // The handler first: once the arguments are seen, the exit signal is taken.
    mirt_thread_set_signal_callback(self, on_signal, mirt_thread_get_id(self));
    {
        std::lock_guard<std::mutex> lock(observed().mutex);
        observed().args = args ? static_cast<const char*>(args) : "<none>";
    }
    observed().changed.notify_all();
    // Only the exit handler sets this flag on this thread.
    mirt_thread_flags_wait(kReleaseFlag, MirtFlagWaitAny, MirtWaitForever);
    mirt_thread_set_signal_callback(self, nullptr, nullptr);
    // The loader logs this return code when it reaps the thread.
    return 7;
}

// No signal handler: ends when the test sets the release flag.
int32_t deaf_app(void*) {
    // Only the test's release ends it. A stop request gets NoSignalHandler because no handler is
    // set.
    mirt_event_flag_wait(release_flag(), kReleaseFlag, MirtFlagWaitAny, MirtWaitForever);
    return 0;
}

// Its exit handler asks the loader a question: the handler runs on the loader thread.
bool on_signal_reentrant(uint32_t signal, void*, void* context) {
    if (signal != MirtThreadSignalExit) return false;
    // Called while the loader is handling the stop; the test expects the answer true here rather
    // than a wait on the loader.
    const bool locked = loader_is_locked(g_loader.load());
    {
        std::lock_guard<std::mutex> lock(observed().mutex);
        observed().reentrant_answer = locked;
    }
    mirt_thread_flags_set(static_cast<MirtThreadId>(context), kReleaseFlag);
    return true;
}

// Asks the loader for its own name on the way out.
int32_t reentrant_app(void*) {
    MirtThread* self = mirt_thread_get_current();
    mirt_thread_set_signal_callback(self, on_signal_reentrant, mirt_thread_get_id(self));
    mirt_thread_flags_wait(kReleaseFlag, MirtFlagWaitAny, MirtWaitForever);
    mirt_thread_set_signal_callback(self, nullptr, nullptr);
    MirtString* name = mirt_string_alloc();
    // The thread is still running here, so the slot still holds it and the loader answers with the
    // table name.
    const bool ok = loader_get_application_name(g_loader.load(), name) &&
                    mirt_string_equal_str(name, "Reentrant");
    mirt_string_free(name);
    std::lock_guard<std::mutex> lock(observed().mutex);
    observed().name_while_ending = ok;
    return 0;
}

const TarvoInternalApplication kFirstTable[] = {
    {waiter_app, "Waiter", "waiter", 4096, TarvoInternalApplicationFlagDefault},
    {deaf_app, "Deaf", "deaf", 4096, TarvoInternalApplicationFlagDefault},
};
// "waiter" again: the first table wins. "Safe" does not keep the device awake.
const TarvoInternalApplication kSecondTable[] = {
    {deaf_app, "Shadow", "waiter", 4096, TarvoInternalApplicationFlagDefault},
    {waiter_app, "Safe", "safe", 4096, TarvoInternalApplicationFlagInsomniaSafe},
    {reentrant_app, "Reentrant", "reentrant", 4096, TarvoInternalApplicationFlagDefault},
};
// The counts must match the arrays: two entries and three.
const LoaderAppTable kTables[] = {{kFirstTable, 2}, {kSecondTable, 3}};

void on_event(const void* message, void*) {
    {
        std::lock_guard<std::mutex> lock(observed().mutex);
        // Every event is kept in order, and waiters are woken.
        observed().events.push_back(static_cast<const LoaderEvent*>(message)->type);
    }
    observed().changed.notify_all();
}

int32_t loader_thread(void* context) {
    auto* ready = static_cast<std::promise<Loader*>*>(context);
    // The loader is allocated and run on a mirt thread of its own. The promise hands it to SetUp,
    // and once loader_run_stop makes loader_run return, it is freed here.
    Loader* loader = loader_alloc(kTables, 2);
    ready->set_value(loader);
    loader_run(loader);
    loader_free(loader);
    return 0;
}

void start_runtime() {
    static std::once_flag once;
    // The thread runtime and records start once per process. The scrubber runs on a detached
    // std::thread, which is where finished application threads report their stop.
    std::call_once(once, [] {
        mirt_thread_init();
        mirt_record_init();
        std::thread(mirt_thread_scrub).detach();
    });
}

class LoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        start_runtime();
        {
            std::lock_guard<std::mutex> lock(observed().mutex);
            observed().args.clear();
            observed().events.clear();
            observed().signals.clear();
            observed().reentrant_answer = false;
            observed().name_while_ending = false;
        }
        // Cleared so that a release left over from an earlier test does not end a deaf application
        // at once.
        mirt_event_flag_clear(release_flag(), kReleaseFlag);
        std::promise<Loader*> ready;
        thread_ = mirt_thread_alloc_ex("LoaderSrv", 4096, loader_thread, &ready);
        mirt_thread_start(thread_);
        // Blocks until the loader thread has allocated the loader.
        loader_ = ready.get_future().get();
        g_loader = loader_;
        // Subscribed before any start, so every test sees all loader events.
        subscription_ = mirt_pubsub_subscribe(loader_get_pubsub(loader_), on_event, nullptr);
    }

    void TearDown() override {
        // Whatever a failed test left running ends before the loader does.
        if (loader_is_locked(loader_)) {
            // The release ends a deaf application and the stop ends one with a handler. NotRunning
            // means only the lock marker is left, which unlock clears.
            mirt_event_flag_set(release_flag(), kReleaseFlag);
            if (loader_stop(loader_) == LoaderStatusErrorAppNotRunning) loader_unlock(loader_);
            // Waits for one more Stopped event than already counted.
            wait_for_stops(stops() + 1);
        }
        mirt_pubsub_unsubscribe(loader_get_pubsub(loader_), subscription_);
        // The loader is told to stop only after the subscription is gone.
        loader_run_stop(loader_);
        mirt_thread_join(thread_);
        mirt_thread_free(thread_);
    }

    static size_t stops() {
        std::lock_guard<std::mutex> lock(observed().mutex);
        size_t n = 0;
        // Counts Stopped events only; BeforeLoad events are skipped.
        for (auto e : observed().events) n += e == LoaderEventTypeApplicationStopped;
        return n;
    }

    static bool wait_for_stops(size_t count) {
        std::unique_lock<std::mutex> lock(observed().mutex);
        // The predicate recounts under the mutex at each wake-up; false means the deadline passed
        // first.
        return observed().changed.wait_for(lock, kDeadline, [count] {
            size_t n = 0;
            for (auto e : observed().events) n += e == LoaderEventTypeApplicationStopped;
            return n >= count;
        });
    }

    static bool wait_for_args() {
        std::unique_lock<std::mutex> lock(observed().mutex);
        // SetUp clears `args`, so any text means a waiter application has started and installed
        // its handler.
        return observed().changed.wait_for(lock, kDeadline,
                                           [] { return !observed().args.empty(); });
    }

    LoaderStatus start(const char* name, const char* args, std::string* text) {
        MirtString* message = mirt_string_alloc();
        // The message string receives either the refusal text or "App started".
        const LoaderStatus status = loader_start(loader_, name, args, message);
        *text = mirt_string_get_cstr(message);
        mirt_string_free(message);
        return status;
    }

    MirtThread* thread_ = nullptr;
    Loader* loader_ = nullptr;
    MirtPubSubSubscription* subscription_ = nullptr;
};

TEST_F(LoaderTest, LooksUpNameOrAppidInTableOrder) {
    const struct {
        const char* request;
        const char* found;  // null: not found
    } cases[] = {
        {"Waiter", "Waiter"}, {"waiter", "Waiter"}, {"Shadow", "Shadow"}, {"safe", "Safe"},
        {"WAITER", nullptr},  {"", nullptr},        {"Wait", nullptr},
    };
    // "waiter" is found by appid in the first table before Shadow. "WAITER" and "Wait" fail
    // because the comparison is exact and case-sensitive, and "" matches nothing.
    for (const auto& c : cases) {
        const TarvoInternalApplication* app = loader_find_application(loader_, c.request);
        if (c.found) {
            ASSERT_NE(app, nullptr) << c.request;
            EXPECT_STREQ(app->name, c.found) << c.request;
        } else {
            EXPECT_EQ(app, nullptr) << c.request;
        }
    }
}

TEST_F(LoaderTest, StartsByAppidWithArgumentsAndStopsOnExitSignal) {
    std::string text;
    // The arguments arrive as one string, exactly as given.
    ASSERT_EQ(start("waiter", "alpha beta", &text), LoaderStatusOk);
    EXPECT_EQ(text, "App started");
    ASSERT_TRUE(wait_for_args());
    EXPECT_EQ(observed().args, "alpha beta");
    EXPECT_TRUE(loader_is_locked(loader_));
    MirtString* name = mirt_string_alloc();
    // Started by appid, yet the name reported back is the table name "Waiter".
    EXPECT_TRUE(loader_get_application_name(loader_, name));
    EXPECT_STREQ(mirt_string_get_cstr(name), "Waiter");
    mirt_string_free(name);

    // A second start is refused while Waiter holds the slot, and the text names it.
    EXPECT_EQ(start("Safe", nullptr, &text), LoaderStatusErrorAppStarted);
    EXPECT_EQ(text, "Loader is locked, please close the \"Waiter\" first");

    ASSERT_EQ(loader_stop(loader_), LoaderStatusOk);
    ASSERT_TRUE(wait_for_stops(1));
    EXPECT_FALSE(loader_is_locked(loader_));
    std::lock_guard<std::mutex> lock(observed().mutex);
    // Exactly one BeforeLoad and one Stopped: the refused start published nothing.
    EXPECT_EQ(observed().events, (std::vector<LoaderEventType>{LoaderEventTypeApplicationBeforeLoad,
                                                               LoaderEventTypeApplicationStopped}));
}

TEST_F(LoaderTest, EmptyArgumentsReachTheApplicationAsNone) {
    std::string text;
    ASSERT_EQ(start("Waiter", "", &text), LoaderStatusOk);
    ASSERT_TRUE(wait_for_args());
    EXPECT_EQ(observed().args, "<none>");
    ASSERT_EQ(loader_stop(loader_), LoaderStatusOk);
    ASSERT_TRUE(wait_for_stops(1));
}

TEST_F(LoaderTest, UnknownAndMalformedNamesGetAStatusAndPrintableText) {
    const struct {
        const char* name;
        const char* text;
    } cases[] = {
        {"nope", "Application \"nope\" not found"},
        {"", "Application \"\" not found"},
        {"bad\x01\x7f\xc3\xa9\\", "Application \"bad\\x01\\x7F\\xC3\\xA9\\\\\" not found"},
    };
    for (const auto& c : cases) {
        std::string text;
        EXPECT_EQ(start(c.name, "x", &text), LoaderStatusErrorUnknownApp);
        // Control, DEL and non-ASCII bytes come back as upper-case hex escapes, and a backslash is
        // doubled, as the third case expects.
        EXPECT_EQ(text, c.text);
    }
    // Without a message string the status alone comes back.
    EXPECT_EQ(loader_start(loader_, "nope", nullptr, nullptr), LoaderStatusErrorUnknownApp);
    // Refused starts publish no Stopped event and leave the loader unlocked.
    EXPECT_FALSE(loader_is_locked(loader_));
    EXPECT_EQ(stops(), 0u);
}

TEST_F(LoaderTest, NothingRunningAnswersNotRunningAndFalse) {
    EXPECT_EQ(loader_stop(loader_), LoaderStatusErrorAppNotRunning);
    EXPECT_FALSE(loader_send_signal(loader_, 1, nullptr));
    MirtString* name = mirt_string_alloc();
    EXPECT_FALSE(loader_get_application_name(loader_, name));
    mirt_string_free(name);
    EXPECT_FALSE(loader_is_locked(loader_));
}

TEST_F(LoaderTest, ApplicationWithoutSignalHandlerCannotBeStopped) {
    std::string text;
    ASSERT_EQ(start("Deaf", nullptr, &text), LoaderStatusOk);
    // The stop is refused; the application keeps running and the loader stays locked.
    EXPECT_EQ(loader_stop(loader_), LoaderStatusErrorNoSignalHandler);
    EXPECT_FALSE(loader_send_signal(loader_, 1, nullptr));
    EXPECT_TRUE(loader_is_locked(loader_));
    // Only the release ends it, and its end still reaches the loader through AppClosed.
    mirt_event_flag_set(release_flag(), kReleaseFlag);
    ASSERT_TRUE(wait_for_stops(1));
    EXPECT_FALSE(loader_is_locked(loader_));
}

TEST_F(LoaderTest, CustomSignalsReturnTheHandlersAnswer) {
    std::string text;
    ASSERT_EQ(start("Waiter", nullptr, &text), LoaderStatusOk);
    ASSERT_TRUE(wait_for_args());
    // The handler is installed once the application runs: wait for signal 5 to be seen.
    bool yes = true;
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    // Retried until the handler answers true for the true argument, or until the deadline.
    while (!loader_send_signal(loader_, 5, &yes) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    bool no = false;
    // The same signal with a false argument is refused.
    EXPECT_FALSE(loader_send_signal(loader_, 5, &no));
    // Signal 1 is recorded by the handler but refused.
    EXPECT_FALSE(loader_send_signal(loader_, 1, nullptr));
    ASSERT_EQ(loader_stop(loader_), LoaderStatusOk);
    ASSERT_TRUE(wait_for_stops(1));
    std::lock_guard<std::mutex> lock(observed().mutex);
    // Signal 5 may be recorded several times while retrying; the last two recorded are 1 and the
    // exit.
    ASSERT_GE(observed().signals.size(), 3u);
    EXPECT_EQ(observed().signals.back(), MirtThreadSignalExit);
    EXPECT_EQ(observed().signals[observed().signals.size() - 2], 1u);
}

TEST_F(LoaderTest, LockRefusesStartsUntilUnlocked) {
    ASSERT_TRUE(loader_lock(loader_));
    EXPECT_TRUE(loader_is_locked(loader_));
    // A second lock fails, because locks do not nest.
    EXPECT_FALSE(loader_lock(loader_));
    std::string text;
    EXPECT_EQ(start("Waiter", nullptr, &text), LoaderStatusErrorAppStarted);
    // With only the marker in the slot, the text names "Loader".
    EXPECT_EQ(text, "Loader is locked, please close the \"Loader\" first");
    // The marker is not a running application, so stop answers NotRunning.
    EXPECT_EQ(loader_stop(loader_), LoaderStatusErrorAppNotRunning);
    MirtString* name = mirt_string_alloc();
    EXPECT_FALSE(loader_get_application_name(loader_, name));
    mirt_string_free(name);
    loader_unlock(loader_);
    EXPECT_FALSE(loader_is_locked(loader_));

    ASSERT_EQ(start("Deaf", nullptr, &text), LoaderStatusOk);
    // Lock also fails while an application runs, and succeeds once it has stopped.
    EXPECT_FALSE(loader_lock(loader_));
    mirt_event_flag_set(release_flag(), kReleaseFlag);
    ASSERT_TRUE(wait_for_stops(1));
    EXPECT_TRUE(loader_lock(loader_));
    loader_unlock(loader_);
}

TEST_F(LoaderTest, KeepsTheDeviceAwakeUnlessInsomniaSafe) {
    // The baseline level: a default application adds one, and an insomnia-safe one adds nothing.
    const uint8_t idle = mirt_hal_power_insomnia_level();
    const struct {
        const char* name;
        uint8_t extra;
    } cases[] = {{"Waiter", 1}, {"Safe", 0}};
    size_t expected_stops = 0;
    for (const auto& c : cases) {
        std::string text;
        ASSERT_EQ(start(c.name, nullptr, &text), LoaderStatusOk);
        // Checked right after the start returns, since the loader takes insomnia before answering.
        EXPECT_EQ(mirt_hal_power_insomnia_level(), idle + c.extra) << c.name;
        ASSERT_TRUE(wait_for_args());
        ASSERT_EQ(loader_stop(loader_), LoaderStatusOk);
        ASSERT_TRUE(wait_for_stops(++expected_stops));
        EXPECT_EQ(mirt_hal_power_insomnia_level(), idle) << c.name;
        std::lock_guard<std::mutex> lock(observed().mutex);
        // Cleared so the next wait_for_args waits for the next application.
        observed().args.clear();
    }
}

TEST_F(LoaderTest, CallsFromTheSignalHandlerAndTheEndingApplicationDoNotWaitOnTheLoader) {
    std::string text;
    ASSERT_EQ(start("reentrant", nullptr, &text), LoaderStatusOk);
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    LoaderStatus status = LoaderStatusErrorNoSignalHandler;
    // Until the application installs its handler, the stop answers NoSignalHandler, so it is
    // retried.
    while (status == LoaderStatusErrorNoSignalHandler &&
           std::chrono::steady_clock::now() < deadline) {
        status = loader_stop(loader_);
        std::this_thread::yield();
    }
    ASSERT_EQ(status, LoaderStatusOk);
    ASSERT_TRUE(wait_for_stops(1));
    std::lock_guard<std::mutex> lock(observed().mutex);
    // Both calls returned answers: the lock state inside the exit handler, and the name after it.
    EXPECT_TRUE(observed().reentrant_answer);
    EXPECT_TRUE(observed().name_while_ending);
}

}  // namespace
