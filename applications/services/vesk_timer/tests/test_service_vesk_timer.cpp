// The timer service on its own thread: settings file at start-up, requests from several
// threads, events to subscribers, the debounced user-interaction event and snapshots.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "applications/services/storage/tests/storage_fixture.h"
#include "mirt/core/log.h"
#include "mirt/core/memmgr.h"
#include "mirt/core/record.h"
#include "mirt/core/thread.h"
#include "mirt_hal/rtc.h"
#include "sntp/sntp_i.h"
#include "vesk_timer/vesk_timer.h"
#include "vesk_timer/vesk_timer_event_relay.h"

namespace {

using namespace std::chrono_literals;

// What the service printed and published. Never destroyed: the service outlives the tests.
struct Seen {
    // Guards log and events, which are appended on the logging or service thread while tests read
    // them.
    std::mutex mutex;
    // Notified after every append so that wait_for re-checks its predicate.
    std::condition_variable cv;
    std::string log;
    std::vector<VeskTimerEvent> events;
};

Seen& seen() {
    static Seen* s = new Seen();
    return *s;
}

// Log handler that appends the raw bytes of each message under the lock. The start-up test looks
// here for "Loading default settings".
void record_log(const uint8_t* data, size_t size, void*) {
    std::lock_guard<std::mutex> lock(seen().mutex);
    seen().log.append(reinterpret_cast<const char*>(data), size);
    seen().cv.notify_all();
}

// Runs on the service thread: copy and return.
void record_event(const void* message, void*) {
    std::lock_guard<std::mutex> lock(seen().mutex);
    // The event is copied by value, since subscribers are told to copy before returning.
    seen().events.push_back(*static_cast<const VeskTimerEvent*>(message));
    seen().cv.notify_all();
}

// Blocks until pred holds for the recorded output, re-checking it with the mutex held on each
// notify. Returns false if 5 seconds pass first.
template <typename Pred>
bool wait_for(Pred pred, std::chrono::milliseconds timeout = 5000ms) {
    std::unique_lock<std::mutex> lock(seen().mutex);
    return seen().cv.wait_for(lock, timeout, [&] { return pred(seen()); });
}

// Tests take this count as a starting index, so they look only at events their own calls
// published.
size_t event_count() {
    std::lock_guard<std::mutex> lock(seen().mutex);
    return seen().events.size();
}

// One storage harness for the whole run, created before the service reads its settings file.
StorageHarness& storage() {
    static StorageHarness* harness = new StorageHarness();
    return *harness;
}

std::string settings_path() {
    return storage().ext_dir() + "/apps_data/vesk_timer/settings.json";
}

// The network-time record with UTC = the board's clock.
void start_sntp_record() {
    Sntp* sntp = mirt_new_zeroed<Sntp>();
    mirt_record_create(RECORD_SNTP, sntp);
}

// Starts the service once, on first use by any test. Every test then shares one timer, which is
// why most of them begin with a stop. The log handler is added before the thread starts so the
// start-up message is caught. The network-time record and the bad file both exist before the
// service runs, and the subscription follows the record's opening.
VeskTimer* service() {
    static VeskTimer* timer = [] {
        storage();
        mirt_log_add_handler(MirtLogHandler{record_log, nullptr});
        start_sntp_record();
        // A stored file of another version: replaced by the defaults at start-up.
        std::filesystem::create_directories(storage().ext_dir() + "/apps_data/vesk_timer");
        harness_write_host_file(settings_path(), R"({"version": 1, "timer": {}})");
        MirtThread* thread = mirt_thread_alloc_service("VeskTimer", 2048, vesk_timer_srv, nullptr);
        mirt_thread_set_appid(thread, "vesk_timer");
        mirt_thread_start(thread);
        auto* t = static_cast<VeskTimer*>(mirt_record_open(RECORD_VESK_TIMER));
        mirt_pubsub_subscribe(vesk_timer_get_pubsub(t), record_event, nullptr);
        return t;
    }();
    return timer;
}

// Reads the mode back from the file on disk. An unreadable file, bad JSON or a missing or
// non-string mode gives "".
std::string stored_mode() {
    cJSON* root = cJSON_Parse(harness_read_host_file(settings_path()).c_str());
    const cJSON* mode = cJSON_GetObjectItem(cJSON_GetObjectItem(root, "timer"), "mode");
    std::string out = cJSON_IsString(mode) ? cJSON_GetStringValue(mode) : "";
    cJSON_Delete(root);
    return out;
}

// The start-up file has version 1, so the service logs that it loads defaults and rewrites the
// file. It ends in interval mode with 3 cycles, stored as lowercase "interval".
TEST(VeskTimerService, ABadSettingsFileIsReplacedByTheDefaults) {
    VeskTimer* timer = service();
    VeskTimerConfig config;
    vesk_timer_get_config(timer, &config);
    EXPECT_EQ(config.mode, VeskTimerModeInterval);
    EXPECT_EQ(config.cycle_count, 3u);
    EXPECT_TRUE(wait_for(
        [](Seen& s) { return s.log.find("Loading default settings") != std::string::npos; }));
    EXPECT_EQ(stored_mode(), "interval");
}

// set_config returns only once handled, so the file already holds the new mode. A cycle_count of 0
// is out of range and comes back as 3, while time 7 stays. The defaults are restored at the end
// because later tests expect interval mode with 3 cycles of 20 minutes.
TEST(VeskTimerService, ANewConfigurationIsSavedAndRangeChecked) {
    VeskTimer* timer = service();
    VeskTimerConfig config = vesk_timer_config_default;
    config.mode = VeskTimerModeSimple;
    config.time_mn = 7;
    config.cycle_count = 0;
    vesk_timer_set_config(timer, &config);
    VeskTimerConfig back;
    vesk_timer_get_config(timer, &back);
    EXPECT_EQ(back.mode, VeskTimerModeSimple);
    EXPECT_EQ(back.time_mn, 7u);
    EXPECT_EQ(back.cycle_count, 3u);
    EXPECT_EQ(stored_mode(), "simple");
    vesk_timer_set_config(timer, &vesk_timer_config_default);
    EXPECT_EQ(stored_mode(), "interval");
}

TEST(VeskTimerService, AStartedTimerTicksEverySecond) {
    VeskTimer* timer = service();
    vesk_timer_stop(timer);
    const size_t from = event_count();
    vesk_timer_start(timer);
    EXPECT_EQ(vesk_timer_get_state(timer), VeskTimerStateWork);
    // A Tick that counted a second: the poll runs on the service's own loop.
    ASSERT_TRUE(wait_for([&](Seen& s) {
        for (size_t i = from; i < s.events.size(); i++)
            if (s.events[i].type == VeskTimerEventTypeTick && s.events[i].time.elapsed_s >= 1)
                return true;
        return false;
    }));
    VeskTimerTime time;
    vesk_timer_get_time(timer, &time);
    EXPECT_GE(time.elapsed_s, 1u);
    // With the default 20-minute work time, elapsed and remaining seconds add up to 1200.
    EXPECT_EQ(time.elapsed_s + time.remain_s, 20u * 60);
    VeskTimerCycles cycles;
    vesk_timer_get_cycles(timer, &cycles);
    // Cycles count from 1, so the first work interval reports 1 of 3.
    EXPECT_EQ(cycles.done_count, 1u);
    EXPECT_EQ(cycles.total_count, 3u);
    vesk_timer_stop(timer);
    EXPECT_EQ(vesk_timer_get_state(timer), VeskTimerStateIdle);
}

TEST(VeskTimerService, ActionsWithinASecondPublishOneUserEventWithTheLastState) {
    VeskTimer* timer = service();
    vesk_timer_stop(timer);
    // Waits until the stop's user event has been published, so the actions below fall into a fresh
    // one-second window and do not merge with it.
    ASSERT_TRUE(wait_for([](Seen& s) {
        return !s.events.empty() && s.events.back().type == VeskTimerEventTypeUserInteracted;
    }));
    const size_t from = event_count();
    vesk_timer_start(timer);
    vesk_timer_add_time(timer, 0);  // refused: nothing changes
    vesk_timer_toggle(timer);
    ASSERT_TRUE(wait_for([&](Seen& s) {
        return s.events.size() > from && s.events.back().type == VeskTimerEventTypeUserInteracted;
    }));
    // Held to the end so the service cannot append while the vector is read.
    std::lock_guard<std::mutex> lock(seen().mutex);
    size_t users = 0;
    for (size_t i = from; i < seen().events.size(); i++)
        users += seen().events[i].type == VeskTimerEventTypeUserInteracted;
    // Start, a refused add and a toggle give one UserInteracted event. It carries the state after
    // the toggle: a paused interval with the full 20 minutes left.
    EXPECT_EQ(users, 1u);
    const VeskTimerSnapshot& s = seen().events.back().user_interacted.snapshot;
    EXPECT_EQ(s.type, VeskTimerSnapshotTypeInterval);
    EXPECT_TRUE(s.interval.common.is_paused);
    EXPECT_EQ(s.interval.state.time_left_ms, 20u * 60000);
}

TEST(VeskTimerService, ASnapshotFromAnotherClientIsFollowedOnceAndNotUndone) {
    VeskTimer* timer = service();
    vesk_timer_stop(timer);
    VeskTimerSnapshot own;
    vesk_timer_get_snapshot(timer, &own);
    EXPECT_EQ(own.type, VeskTimerSnapshotTypeNotStarted);

    const char* text =
        R"({"snapshot":{"type":"SIMPLE","card_id":"6f9619ff-8b86-d011-b42d-00c04fc964ff",)"
        R"("is_paused":true,"time_left_ms":125000},"snapshot_timestamp_ms":%llu})";
    char doc[512];
    // The timestamp is 5 seconds past the board's clock, so it is newer than the local change the
    // stop just made and the snapshot is applied.
    const unsigned long long later = mirt_hal_rtc_get_timestamp_ms() + 5000;
    snprintf(doc, sizeof(doc), text, later);
    VeskTimerSnapshot incoming = {};
    ASSERT_TRUE(vesk_timer_snapshot_deserialize(&incoming, doc));
    vesk_timer_set_snapshot(timer, &incoming);
    // The applied paused SIMPLE snapshot puts the timer in work state with 125000 ms left, still
    // paused.
    EXPECT_EQ(vesk_timer_get_state(timer), VeskTimerStateWork);
    VeskTimerSnapshot now;
    vesk_timer_get_snapshot(timer, &now);
    ASSERT_EQ(now.type, VeskTimerSnapshotTypeSimple);
    EXPECT_TRUE(now.simple.common.is_paused);
    EXPECT_EQ(now.simple.time_left_ms, 125000u);

    // The same snapshot again, and an older one, change nothing.
    snprintf(doc, sizeof(doc), text, later - 1000);
    VeskTimerSnapshot older = {};
    ASSERT_TRUE(vesk_timer_snapshot_deserialize(&older, doc));
    older.simple.time_left_ms = 999000;
    // Neither older, with its earlier timestamp and different time left, nor a second copy of
    // incoming, whose timestamp equals the one applied, changes the time left.
    vesk_timer_set_snapshot(timer, &older);
    vesk_timer_set_snapshot(timer, &incoming);
    vesk_timer_get_snapshot(timer, &now);
    EXPECT_EQ(now.simple.time_left_ms, 125000u);
    vesk_timer_stop(timer);
}

// One thread toggles 100 times while three others read config and state. Each call is a request
// served in turn on the service thread, so readers see 3 cycles and a valid state throughout. The
// final stop leaves the timer idle whatever the toggles left.
TEST(VeskTimerService, ManyCallersAreServedInTurn) {
    VeskTimer* timer = service();
    vesk_timer_stop(timer);
    constexpr int kThreads = 4;
    constexpr int kRounds = 100;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([timer, t] {
            for (int i = 0; i < kRounds; i++) {
                if (t == 0) {
                    vesk_timer_toggle(timer);
                } else {
                    VeskTimerConfig config;
                    vesk_timer_get_config(timer, &config);
                    EXPECT_EQ(config.cycle_count, 3u);
                    EXPECT_LT(vesk_timer_get_state(timer), VeskTimerStateMax);
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    vesk_timer_stop(timer);
    EXPECT_EQ(vesk_timer_get_state(timer), VeskTimerStateIdle);
}

TEST(VeskTimerService, AReaderThatNeverReadsDoesNotHoldUpTheService) {
    VeskTimer* timer = service();
    vesk_timer_stop(timer);
    // A relay fed on the service thread that nobody reads during the burst below.
    VeskTimerEventRelay* relay = vesk_timer_event_relay_alloc(2);
    MirtPubSubSubscription* subscription =
        mirt_pubsub_subscribe(vesk_timer_get_pubsub(timer), vesk_timer_event_relay_push, relay);
    // Each start publishes three events, each toggle one: far more than the relay holds.
    vesk_timer_start(timer);
    for (int i = 0; i < 20; i++) vesk_timer_toggle(timer);
    vesk_timer_skip(timer);  // answered: the service was never held up
    // Unsubscribed before the checks, so no further events reach the relay.
    mirt_pubsub_unsubscribe(vesk_timer_get_pubsub(timer), subscription);
    // Start, 20 toggles and a skip publish more than 20 events; at least 20 must have been dropped
    // rather than holding up the service.
    EXPECT_GE(vesk_timer_event_relay_dropped(relay), 20u);
    VeskTimerEvent event;
    ASSERT_TRUE(vesk_timer_event_relay_pop(relay, &event, 0));
    // The first event read must be ModeChanged, one of those the relay kept through the burst.
    EXPECT_EQ(event.type, VeskTimerEventTypeModeChanged);
    vesk_timer_event_relay_free(relay);
    vesk_timer_stop(timer);
}

}  // namespace
