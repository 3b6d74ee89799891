// The network-time service with its settings file, the clock conversions, and a real exchange
// with the board's time server when Wi-Fi connects.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

#include "applications/services/storage/tests/storage_fixture.h"
#include "board/time_server.h"
#include "board/uplink.h"
#include "board/wifi_link.h"
#include "mirt/core/log.h"
#include "mirt/core/memmgr.h"
#include "mirt/core/record.h"
#include "mirt/core/thread.h"
#include "mirt_hal/rtc.h"
#include "sntp/sntp_i.h"
#include "wifi/wifi_i.h"

namespace {

// The log as the service writes it. Never destroyed: the service thread outlives the tests.
struct LogRecord {
    std::mutex mutex;
    std::condition_variable cv;
    std::string text;
};

// A function-local static pointer is initialised once, even when the first calls come from
// different threads.
LogRecord& log_record() {
    static LogRecord* record = new LogRecord();
    return *record;
}

// Log handler. notify_all wakes every wait_log so each can search the grown text again.
void record_log(const uint8_t* data, size_t size, void*) {
    LogRecord& r = log_record();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.text.append(reinterpret_cast<const char*>(data), size);
    r.cv.notify_all();
}

// `from` limits the search to text logged after a point, so an earlier success line cannot satisfy
// a later wait. The function returns false if the text has not appeared before the timeout.
bool wait_log(const std::string& text, size_t from, uint32_t timeout_ms) {
    LogRecord& r = log_record();
    std::unique_lock<std::mutex> lock(r.mutex);
    return r.cv.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                         [&] { return r.text.find(text, from) != std::string::npos; });
}

size_t log_size() {
    std::lock_guard<std::mutex> lock(log_record().mutex);
    return log_record().text.size();
}

// Same search as wait_log but without waiting, to show that something did not happen.
bool logged_since(const std::string& text, size_t from) {
    std::lock_guard<std::mutex> lock(log_record().mutex);
    return log_record().text.find(text, from) != std::string::npos;
}

// start_service calls this first, so the storage exists before the service reads its settings
// file.
StorageHarness& storage() {
    static StorageHarness* harness = new StorageHarness();
    return *harness;
}

std::string settings_path() {
    return storage().ext_dir() + "/apps_data/sntp/settings.json";
}

// The Wi-Fi side as the service sees it: the "wifi" record with its state.
Wifi* wifi() {
    // Runs once. It publishes a zeroed Wifi whose only field is a state holding a WifiInfo, under
    // RECORD_WIFI, where the service looks for it.
    static Wifi* instance = [] {
        Wifi* w = mirt_new_zeroed<Wifi>();
        w->state = mirt_state_alloc(sizeof(WifiInfo));
        mirt_record_create(RECORD_WIFI, w);
        return w;
    }();
    return instance;
}

Sntp* start_service() {
    // Runs once per process. Every test shares this one service, so settings left by one test are
    // seen by the next.
    static Sntp* sntp = [] {
        storage();
        mirt_log_add_handler(MirtLogHandler{record_log, nullptr});
        wifi();
        std::filesystem::create_directories(storage().ext_dir() + "/apps_data/sntp");
        // A retry_sync_interval of 100 is below the accepted range, so loading must fall back to
        // the default.
        harness_write_host_file(settings_path(),
                                R"({"timezone": 120, "retry_sync_interval": 100})");
        std::string error;
        // The board time server is started and the uplink is pointed at its port before the
        // service thread starts.
        EXPECT_TRUE(time_server_start(&error)) << error;
        EXPECT_TRUE(uplink_init(time_server_port(), &error)) << error;
        MirtThread* thread = mirt_thread_alloc_service("SntpSrv", 1024, sntp_srv, nullptr);
        mirt_thread_set_appid(thread, "sntp");
        mirt_thread_start(thread);
        return static_cast<Sntp*>(mirt_record_open(RECORD_SNTP));
    }();
    return sntp;
}

// Reads the file rather than the service, so it shows what was actually saved. Returns -1 if the
// key is missing or not a number.
int stored_int(const char* key) {
    cJSON* root = cJSON_Parse(harness_read_host_file(settings_path()).c_str());
    const cJSON* item = cJSON_GetObjectItem(root, key);
    const int value = cJSON_IsNumber(item) ? item->valueint : -1;
    cJSON_Delete(root);
    return value;
}

// Changes both the board link used by the network calls and the published Wi-Fi state.
void set_wifi(WifiState state) {
    board_wifi_set_connected(state == WifiStateConnected);
    auto* info = static_cast<WifiInfo*>(mirt_state_acquire(wifi()->state));
    info->state = state;
    mirt_state_release(wifi()->state);
}

int64_t host_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

TEST(SntpService, LoadsDefaultsForMissingAndInvalidValues) {
    Sntp* sntp = start_service();
    SntpSettings settings;
    sntp_get_settings(sntp, &settings);
    EXPECT_EQ(settings.timezone_offset, 120);
    EXPECT_EQ(settings.retry_sync_interval, 600);  // 100 is out of range
    EXPECT_EQ(settings.background_sync_interval, 10800);
    EXPECT_EQ(settings.boot_delay, 300);
    EXPECT_STREQ(settings.server_address, "udp://pool.ntp.org:123");
    EXPECT_TRUE(settings.is_enabled);
    EXPECT_EQ(stored_int("retry_sync_interval"), 100);  // the file keeps it until a save
    EXPECT_TRUE(wait_log("Invalid retry_sync_interval setting, loading default", 0, 1000));
}

TEST(SntpService, OutOfRangeValuesAreRefusedAndReported) {
    Sntp* sntp = start_service();
    SntpSettings settings;
    sntp_get_settings(sntp, &settings);
    settings.timezone_offset = 900;
    settings.boot_delay = 120;
    // One bad field refuses the whole set: the file keeps its stored timezone, and the service
    // keeps 120.
    EXPECT_FALSE(sntp_set_settings(sntp, &settings));
    EXPECT_EQ(stored_int("timezone"), 120);
    EXPECT_EQ(stored_int("boot_delay"), 120);
    sntp_get_settings(sntp, &settings);
    EXPECT_EQ(settings.timezone_offset, 120);
    settings.timezone_offset = -60;
    EXPECT_TRUE(sntp_set_settings(sntp, &settings));
    EXPECT_EQ(stored_int("timezone"), -60);
    settings.timezone_offset = 120;
    // Restored to 120 because later tests share this service and expect the two-hour zone.
    EXPECT_TRUE(sntp_set_settings(sntp, &settings));
}

TEST(SntpService, UtcComesFromTheLocalClockAndTheZone) {
    Sntp* sntp = start_service();
    DateTime noon = {12, 0, 0, 14, 12, 2026, 1};
    mirt_hal_rtc_set_datetime(&noon);
    const int64_t utc = sntp_get_utc_timestamp(sntp);
    DateTime back;
    datetime_timestamp_to_datetime((uint32_t)utc, &back);
    // The RTC holds local time 120 minutes ahead, so a local noon is 10 o'clock UTC.
    EXPECT_EQ(back.hour, 10);
    // Allows for the clock ticking between the set and the read.
    EXPECT_LE(back.second, 1);
    const uint64_t utc_ms = sntp_get_utc_timestamp_ms(sntp);
    EXPECT_LE(utc_ms / 1000 - (uint64_t)utc, 1u);
}

TEST(SntpService, ConnectingFetchesTheTimeFromTheServer) {
    Sntp* sntp = start_service();
    // The time server will answer 7.25 s behind the host clock.
    time_server_set_skew_ms(-7250);
    size_t from = log_size();
    set_wifi(WifiStateConnected);
    ASSERT_TRUE(wait_log("SNTP time update successful", from, 5000));
    const int64_t offset = (int64_t)mirt_hal_rtc_get_timestamp_ms() - host_ms();
    // The expected RTC offset is the zone's 7,200,000 ms minus 7,250, which is 7,192,750 ms,
    // within 50 ms.
    EXPECT_LE(std::llabs(offset - (120 * 60000 - 7250)), 50) << offset;
    EXPECT_LE(std::llabs((int64_t)sntp_get_utc_timestamp_ms(sntp) - (host_ms() - 7250)), 50);

    // Without Wi-Fi nothing is fetched: a new setting asks at once, and is skipped.
    set_wifi(WifiStateDisconnected);
    time_server_set_skew_ms(0);
    from = log_size();
    SntpSettings settings;
    sntp_get_settings(sntp, &settings);
    EXPECT_TRUE(sntp_set_settings(sntp, &settings));
    // Reconnecting still counts as no link, so no exchange is logged for it.
    set_wifi(WifiStateReconnecting);
    EXPECT_FALSE(logged_since("SNTP time update", from));
    from = log_size();
    set_wifi(WifiStateConnected);
    ASSERT_TRUE(wait_log("SNTP time update successful", from, 5000));
    // With the skew back at 0, the RTC should now equal host time plus the zone.
    EXPECT_LE(std::llabs((int64_t)mirt_hal_rtc_get_timestamp_ms() - host_ms() - 120 * 60000), 50);
    // Leaves Wi-Fi down for whatever test runs next.
    set_wifi(WifiStateDisconnected);
}

}  // namespace
