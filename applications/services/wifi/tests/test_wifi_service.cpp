// The Wi-Fi service against the board's co-processor model over a live link: requests and the
// state table, joins with the right and the wrong passphrase, the stored network, drops and
// returns, an address that never comes, and frames that break the format.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "applications/services/storage/tests/storage_fixture.h"
#include "board/wifi_link.h"
#include "coprocessor/coprocessor_frame.h"
#include "coprocessor/coprocessor_wifi.h"
#include "intercom/tests/intercom_test_support.h"
#include "mirt/core/record.h"
#include "mirt/core/thread.h"
#include "wifi/wifi_i.h"

namespace {

// The one network the co-processor model's scan is expected to return, as WPA2.
constexpr const char* kSsid = "DravikLab";
constexpr const char* kPassphrase = "dravik-desk";

// Created on first use and never deleted, so every test in the process shares the same storage.
StorageHarness& storage() {
    static StorageHarness* harness = new StorageHarness();
    return *harness;
}

// The lambda runs once per process: storage first, then the link, then the service thread, whose
// record is opened last. Every call waits up to 5000 ms for the service's "No SSID specified"
// line.
Wifi* start_service() {
    static Wifi* wifi = [] {
        storage();
        intercom_test::start_link();
        MirtThread* thread = mirt_thread_alloc_service("WifiSrv", 4096, wifi_srv, nullptr);
        mirt_thread_set_appid(thread, "wifi");
        mirt_thread_start(thread);
        return static_cast<Wifi*>(mirt_record_open(RECORD_WIFI));
    }();
    EXPECT_TRUE(intercom_test::recorder().wait_log("No SSID specified", 5000));
    return wifi;
}

WifiState state_of(Wifi* wifi) {
    WifiInfo info;
    wifi_get_info(wifi, &info);
    return info.state;
}

// All tests share one running service, so a test may start connected; disconnecting only when
// needed avoids the WifiStatusAlreadyDisconnected answer a second disconnect gives.
void ensure_disconnected(Wifi* wifi) {
    if (state_of(wifi) != WifiStateDisconnected) {
        ASSERT_EQ(wifi_disconnect(wifi), WifiStatusOk);
    }
    ASSERT_EQ(state_of(wifi), WifiStateDisconnected);
}

// Always WPA2, the mode the model's network reports.
WifiCredentials credentials(const char* ssid, const char* passphrase) {
    WifiCredentials c;
    EXPECT_TRUE(wifi_credentials_fill(&c, ssid, passphrase, WifiSecurityModeWpa2));
    return c;
}

WifiIpConfig dhcp() {
    WifiIpConfig config = {};
    config.mgmt = WifiIpManagementDynamic;
    return config;
}

std::string stored_ssid() {
    const std::string text =
        harness_read_host_file(storage().ext_dir() + "/apps_data/wifi/settings.json");
    cJSON* root = cJSON_Parse(text.c_str());
    const cJSON* creds = cJSON_GetObjectItem(root, "credentials");
    const cJSON* ssid = cJSON_GetObjectItem(creds, "ssid");
    std::string result = cJSON_IsString(ssid) ? ssid->valuestring : "<none>";
    cJSON_Delete(root);
    return result;
}

// How often the co-processor's radio joined a network.
int radio_joins() {
    cJSON* root = cJSON_Parse(coprocessor_wifi().status_json().c_str());
    const int joins = cJSON_GetObjectItem(root, "joins")->valueint;
    cJSON_Delete(root);
    return joins;
}

// Walks the table: disconnecting twice is refused, a scan is allowed only when disconnected, a
// second connect is refused, and a disconnect resets the RSSI to -99 and blanks the stored SSID.
TEST(WifiService, RequestsFollowTheStateTable) {
    Wifi* wifi = start_service();
    ensure_disconnected(wifi);
    EXPECT_EQ(wifi_disconnect(wifi), WifiStatusAlreadyDisconnected);
    WifiScanResult results[4];
    // Set to 99 so the checks show that scan writes the count both on success and when refused
    // (0).
    size_t count = 99;
    ASSERT_EQ(wifi_scan(wifi, results, &count, 4), WifiStatusOk);
    ASSERT_EQ(count, 1u);
    EXPECT_STREQ(results[0].ssid, kSsid);
    EXPECT_EQ(results[0].security_mode, WifiSecurityModeWpa2);

    const WifiCredentials good = credentials(kSsid, kPassphrase);
    const WifiIpConfig config = dhcp();
    ASSERT_EQ(wifi_connect(wifi, &good, &config), WifiStatusOk);
    EXPECT_EQ(wifi_scan(wifi, results, &count, 4), WifiStatusScanNotPossible);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(wifi_connect(wifi, &good, &config), WifiStatusAlreadyConnected);
    WifiInfo info;
    wifi_get_info(wifi, &info);
    EXPECT_EQ(info.state, WifiStateConnected);
    EXPECT_STREQ(info.ssid, kSsid);
    EXPECT_EQ(info.ip_config.mgmt, WifiIpManagementDynamic);
    // The address leased by the model for the kSsid network.
    const uint8_t leased[4] = {192, 168, 4, 1};
    EXPECT_EQ(memcmp(info.ip_config.ip4.address, leased, 4), 0);
    EXPECT_TRUE(board_wifi_connected());
    EXPECT_EQ(stored_ssid(), kSsid);

    ASSERT_EQ(wifi_disconnect(wifi), WifiStatusOk);
    wifi_get_info(wifi, &info);
    EXPECT_EQ(info.rssi, -99);
    EXPECT_FALSE(board_wifi_connected());
    EXPECT_EQ(stored_ssid(), "");
}

// The settings file is rewritten before each case so both start from "Stored": a missing network
// keeps it, a rejected passphrase empties it.
TEST(WifiService, OnlyAWrongPassphraseForgetsTheStoredNetwork) {
    Wifi* wifi = start_service();
    ensure_disconnected(wifi);
    coprocessor::WifiNetwork other;
    other.ssid = "Other";
    other.password = "other-pass";
    std::string error;
    // Adds a second network so the wrong passphrase reaches authentication; it is removed at the
    // end so later scans find only kSsid again.
    ASSERT_TRUE(coprocessor_wifi().set_network(other, &error)) << error;
    const std::string stored =
        R"({"version": 0, "credentials": {"ssid": "Stored", "psk": "stored-pass",)"
        R"( "security": "wpa2"}, "ip": {"type": "v4", "mgmt": "dhcp"}})";
    struct Case {
        const char* ssid;
        const char* passphrase;
        WifiStatus expected;
        const char* stored_after;
    } cases[] = {
        {"Nowhere", "some-pass", WifiStatusAccessPointNotFound, "Stored"},
        {"Other", "wrong-pass", WifiStatusAuthenticationFailed, ""},
    };
    const WifiIpConfig config = dhcp();
    for (const Case& c : cases) {
        harness_write_host_file(storage().ext_dir() + "/apps_data/wifi/settings.json", stored);
        const WifiCredentials attempt = credentials(c.ssid, c.passphrase);
        EXPECT_EQ(wifi_connect(wifi, &attempt, &config), c.expected) << c.ssid;
        EXPECT_EQ(state_of(wifi), WifiStateDisconnected) << c.ssid;
        EXPECT_FALSE(board_wifi_connected()) << c.ssid;
        EXPECT_EQ(stored_ssid(), c.stored_after) << c.ssid;
    }
    ASSERT_TRUE(coprocessor_wifi().remove_network("Other"));
}

// Filling with 'x' leaves neither SSID nor passphrase terminated; the service must refuse before
// the co-processor is asked, so its join count and idle link stay as they were.
TEST(WifiService, UnterminatedCredentialsAreRefusedBeforeTheCoprocessor) {
    Wifi* wifi = start_service();
    ensure_disconnected(wifi);
    const int joins_before = radio_joins();
    WifiCredentials bad;
    memset(&bad, 'x', sizeof(bad));
    bad.security_mode = WifiSecurityModeWpa2;
    const WifiIpConfig config = dhcp();
    EXPECT_EQ(wifi_connect(wifi, &bad, &config), WifiStatusError);
    EXPECT_EQ(state_of(wifi), WifiStateDisconnected);
    EXPECT_EQ(radio_joins(), joins_before);
    EXPECT_NE(coprocessor_wifi().status_json().find("\"link\": \"idle\""), std::string::npos);
}

// Only the address is set, with mask and gateway left zero, and the service reports it back
// unchanged.
TEST(WifiService, StaticAddressIsUsedAsGiven) {
    Wifi* wifi = start_service();
    ensure_disconnected(wifi);
    const WifiCredentials good = credentials(kSsid, kPassphrase);
    WifiIpConfig config = {};
    config.mgmt = WifiIpManagementStatic;
    const uint8_t address[4] = {10, 1, 2, 3};
    memcpy(config.ip4.address, address, 4);
    ASSERT_EQ(wifi_connect(wifi, &good, &config), WifiStatusOk);
    WifiInfo info;
    wifi_get_info(wifi, &info);
    EXPECT_EQ(info.ip_config.mgmt, WifiIpManagementStatic);
    EXPECT_EQ(memcmp(info.ip_config.ip4.address, address, 4), 0);
    ASSERT_EQ(wifi_disconnect(wifi), WifiStatusOk);
}

// After the drop the state must pass through Reconnecting within 3000 ms, with the board link
// down, and return to Connected within 5000 ms; channel 6 and RSSI -48 are what the model reports.
TEST(WifiService, DropAndReturnGoThroughReconnecting) {
    Wifi* wifi = start_service();
    ensure_disconnected(wifi);
    const WifiCredentials good = credentials(kSsid, kPassphrase);
    const WifiIpConfig config = dhcp();
    ASSERT_EQ(wifi_connect(wifi, &good, &config), WifiStatusOk);
    ASSERT_TRUE(coprocessor_wifi().drop(200));
    ASSERT_TRUE(
        intercom_test::poll_until([&] { return state_of(wifi) == WifiStateReconnecting; }, 3000));
    EXPECT_FALSE(board_wifi_connected());
    ASSERT_TRUE(
        intercom_test::poll_until([&] { return state_of(wifi) == WifiStateConnected; }, 5000));
    WifiInfo info;
    wifi_get_info(wifi, &info);
    EXPECT_STREQ(info.ssid, kSsid);
    EXPECT_EQ(info.channel, 6);
    EXPECT_EQ(info.rssi, -48);
    ASSERT_EQ(wifi_disconnect(wifi), WifiStatusOk);
}

// dhcp = false makes the model never lease an address; with a 300 ms timeout the connect ends in
// WifiStatusTimeout, and the model's link being idle again shows the service also left the network
// on the co-processor.
TEST(WifiService, AddressThatNeverComesLeavesTheCoprocessorToo) {
    Wifi* wifi = start_service();
    ensure_disconnected(wifi);
    coprocessor::WifiNetwork silent;
    silent.ssid = "NoLease";
    silent.password = "no-lease-1";
    silent.dhcp = false;
    std::string error;
    ASSERT_TRUE(coprocessor_wifi().set_network(silent, &error)) << error;
    wifi->dhcp_timeout_ms = 300;  // ordered before the request by the request slot
    const WifiCredentials creds = credentials("NoLease", "no-lease-1");
    const WifiIpConfig config = dhcp();
    EXPECT_EQ(wifi_connect(wifi, &creds, &config), WifiStatusTimeout);
    EXPECT_EQ(state_of(wifi), WifiStateDisconnected);
    EXPECT_FALSE(board_wifi_connected());
    EXPECT_NE(coprocessor_wifi().status_json().find("\"link\": \"idle\""), std::string::npos);
    EXPECT_TRUE(intercom_test::recorder().wait_log("Failed to receive IP configuration", 1000));
    ASSERT_TRUE(coprocessor_wifi().remove_network("NoLease"));
}

// Each frame breaks the format differently: 5 bytes is too short, type 9 is unknown, and a scan
// response arrives with no request pending. Each must leave its log line within 10000 ms.
TEST(WifiService, BrokenControlFramesAreDroppedWithAnError) {
    Wifi* wifi = start_service();
    ensure_disconnected(wifi);
    struct Case {
        std::vector<uint8_t> payload;
        const char* log;
    } cases[] = {
        {std::vector<uint8_t>(5, 0), "Control message of 5 bytes dropped"},
        {[] {
             std::vector<uint8_t> p(WIFI_RESPONSE_SIZE, 0);
             p[0] = 9;
             return p;
         }(),
         "Control message of type 9 dropped"},
        {[] {
             std::vector<uint8_t> p(WIFI_RESPONSE_SIZE, 0);
             p[0] = WifiRequestTypeScan;
             return p;
         }(),
         "Response type 1 without its request dropped"},
    };
    for (const Case& c : cases) {
        const coprocessor::Frame frame =
            coprocessor::make_frame(1, c.payload.data(), c.payload.size());
        ASSERT_TRUE(coprocessor_send_raw_frame(frame.data(), frame.size()));
        EXPECT_TRUE(intercom_test::recorder().wait_log(c.log, 10000)) << c.log;
    }
    // Still serving.
    WifiScanResult results[2];
    size_t count = 0;
    // A scan still succeeds, so none of the broken frames stopped the service.
    EXPECT_EQ(wifi_scan(wifi, results, &count, 2), WifiStatusOk);
}

}  // namespace
