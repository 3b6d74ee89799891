// The Wi-Fi service's formats: control messages from the co-processor, credentials, and the
// settings file.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "wifi/wifi.h"
#include "wifi/wifi_protocol.h"
#include "wifi/wifi_settings.h"

namespace {

// A zero-filled control message of full size with the type in byte 0 and the status in byte 1.
std::vector<uint8_t> response(uint8_t type, uint8_t status) {
    std::vector<uint8_t> data(WIFI_RESPONSE_SIZE, 0);
    data[0] = type;
    data[1] = status;
    return data;
}

// Any known status passes with a known type, as the authentication-failure row shows; a size
// shorter than WIFI_RESPONSE_SIZE, an unknown type or an unknown status is refused with its own
// code.
TEST(WifiProtocol, ControlMessagesOfTheWrongLengthTypeOrStatusAreRefused) {
    struct Case {
        size_t size;
        uint8_t type;
        uint8_t status;
        WifiResponseCheck expected;
    } cases[] = {
        {WIFI_RESPONSE_SIZE, WifiRequestTypeScan, WifiStatusOk, WifiResponseCheckOk},
        {WIFI_RESPONSE_SIZE, WifiRequestTypeBackendInfo, WifiStatusAuthenticationFailed,
         WifiResponseCheckOk},
        {WIFI_RESPONSE_SIZE - 1, WifiRequestTypeScan, WifiStatusOk, WifiResponseCheckBadLength},
        {1, WifiRequestTypeScan, WifiStatusOk, WifiResponseCheckBadLength},
        {WIFI_RESPONSE_SIZE, 5, WifiStatusOk, WifiResponseCheckBadType},
        {WIFI_RESPONSE_SIZE, WifiRequestTypeConnect, 8, WifiResponseCheckBadStatus},
    };
    // The buffer always has full length; only the size handed to the check changes, so a short
    // length never leads to a read past the vector.
    for (const Case& c : cases) {
        std::vector<uint8_t> data = response(c.type, c.status);
        EXPECT_EQ(wifi_response_check(data.data(), c.size), c.expected)
            << c.size << " " << (int)c.type << " " << (int)c.status;
    }
}

// Each 36-byte record holds 34 SSID bytes, the security mode and the RSSI at offset 35; every SSID
// fills all 34 bytes with no terminator, and record i gets RSSI 40 + i.
TEST(WifiProtocol, ScanResultsAreClampedAndTerminated) {
    std::vector<uint8_t> data = response(WifiRequestTypeScan, WifiStatusOk);
    uint8_t* payload = data.data() + WIFI_RESPONSE_PAYLOAD_OFFSET;
    for (size_t i = 0; i < WIFI_SCAN_CAPACITY; i++) {
        memset(payload + i * sizeof(WifiScanResult), 'A' + (int)(i % 26), WIFI_SSID_SIZE);
        payload[i * sizeof(WifiScanResult) + 35] = (uint8_t)(40 + i);
    }
    // The byte after the last record gets 200, more than WIFI_SCAN_CAPACITY.
    payload[WIFI_SCAN_CAPACITY * sizeof(WifiScanResult)] = 200;  // more than the record holds
    WifiResponse r;
    memcpy(r.data, data.data(), sizeof(r.data));
    std::vector<WifiScanResult> results(40);
    struct Case {
        size_t max_count;
        size_t expected;
    } cases[] = {{40, WIFI_SCAN_CAPACITY}, {5, 5}, {0, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(wifi_response_scan(&r, results.data(), c.max_count), c.expected);
    }
    wifi_response_scan(&r, results.data(), 40);
    // The 34 letters come back as 33 characters and a terminator, so the last byte is overwritten
    // rather than read past.
    EXPECT_EQ(strlen(results[0].ssid), WIFI_SSID_SIZE - 1);
    // Record 27 carries 40 + 27 = 67, so this also needs WIFI_SCAN_CAPACITY to be at least 28.
    EXPECT_EQ(results[27].rssi, 67);
}

// A join request is the type byte followed by the 99-byte credentials: SSID at offset 1,
// passphrase at 1 + 34 = 35, security mode at 35 + 64 = 99.
TEST(WifiProtocol, ConnectRequestCarriesTheCredentials) {
    WifiCredentials credentials;
    ASSERT_TRUE(wifi_credentials_fill(&credentials, "Net", "secret", WifiSecurityModeWpa3));
    uint8_t request[WIFI_REQUEST_SIZE];
    wifi_request_build(request, WifiRequestTypeConnect, &credentials);
    EXPECT_EQ(request[0], WifiRequestTypeConnect);
    EXPECT_STREQ(reinterpret_cast<const char*>(request + 1), "Net");
    EXPECT_STREQ(reinterpret_cast<const char*>(request + 1 + WIFI_SSID_SIZE), "secret");
    EXPECT_EQ(request[99], WifiSecurityModeWpa3);
}

// The limits are exact: a 33-character SSID and a 63-character passphrase fit, while 34 and 64 are
// refused; an empty SSID is refused and an empty passphrase accepted.
TEST(WifiCredentials, OverLongTextsAreRefusedNotCut) {
    struct Case {
        std::string ssid;
        std::string passphrase;
        bool ok;
    } cases[] = {
        {std::string(33, 's'), std::string(63, 'p'), true},
        {std::string(34, 's'), "secret", false},
        {"Net", std::string(64, 'p'), false},
        {"", "secret", false},
        {"Open", "", true},
    };
    for (const Case& c : cases) {
        WifiCredentials credentials;
        // The 0x55 fill means the whole-string comparisons below pass only if fill writes each
        // terminator itself.
        memset(&credentials, 0x55, sizeof(credentials));
        EXPECT_EQ(wifi_credentials_fill(&credentials, c.ssid.c_str(), c.passphrase.c_str(),
                                        WifiSecurityModeWpa2),
                  c.ok)
            << c.ssid.size() << " " << c.passphrase.size();
        if (c.ok) {
            EXPECT_EQ(std::string(credentials.ssid), c.ssid);
            EXPECT_EQ(std::string(credentials.passphrase), c.passphrase);
        }
    }
}

// The structs are compared byte for byte, so fill and parse must leave the same bytes after each
// terminator, and parse must set every field of the zero-initialised config, including the unused
// IPv6 part.
TEST(WifiSettings, PrintedSettingsReadBack) {
    WifiCredentials credentials;
    ASSERT_TRUE(wifi_credentials_fill(&credentials, "Office", "pass-phrase", WifiSecurityModeWpa2));
    WifiIpConfig config = {};
    config.mgmt = WifiIpManagementStatic;
    const uint8_t address[4] = {192, 168, 4, 77};
    const uint8_t mask[4] = {255, 255, 255, 0};
    const uint8_t gateway[4] = {192, 168, 4, 254};
    memcpy(config.ip4.address, address, 4);
    memcpy(config.ip4.mask, mask, 4);
    memcpy(config.ip4.gateway, gateway, 4);
    MirtString* text = mirt_string_alloc();
    wifi_settings_print(&credentials, &config, text);
    WifiCredentials read_credentials;
    WifiIpConfig read_config;
    ASSERT_TRUE(wifi_settings_parse(mirt_string_get_cstr(text), &read_credentials, &read_config))
        << mirt_string_get_cstr(text);
    EXPECT_EQ(memcmp(&read_credentials, &credentials, sizeof(credentials)), 0);
    EXPECT_EQ(memcmp(&read_config, &config, sizeof(config)), 0);

    // An open network has no "psk" key.
    ASSERT_TRUE(wifi_credentials_fill(&credentials, "Cafe", "", WifiSecurityModeOpen));
    // text still holds the first print with its "psk", so the checks below pass only if printing
    // replaces the string's contents rather than appending.
    config.mgmt = WifiIpManagementDynamic;
    wifi_settings_print(&credentials, &config, text);
    EXPECT_EQ(std::string(mirt_string_get_cstr(text)).find("psk"), std::string::npos);
    // With a leased address the print has no "settings" object.
    EXPECT_EQ(std::string(mirt_string_get_cstr(text)).find("settings"), std::string::npos);
    mirt_string_free(text);
}

// Rules shown: version must be present and 0, credentials are required, a passphrase is needed
// except with "open", security names match in either case ("WPA2", "wpa2"), SSIDs of 34 and
// passphrases of 64 characters are refused, and so are "v6" and malformed addresses (an octet of
// 256, three octets).
TEST(WifiSettings, BadFilesAreRefusedWithoutTouchingTheOutputs) {
    const std::string good_ip = R"("ip": {"type": "v4", "mgmt": "dhcp"})";
    const std::string good_creds =
        R"("credentials": {"ssid": "Net", "psk": "secret", "security": "WPA2"})";
    struct Case {
        std::string text;
        bool ok;
    } cases[] = {
        {"{\"version\": 0, " + good_creds + ", " + good_ip + "}", true},
        {"{\"version\": 1, " + good_creds + ", " + good_ip + "}", false},
        {"{" + good_creds + ", " + good_ip + "}", false},
        {"{\"version\": 0, " + good_ip + "}", false},
        {R"({"version": 0, "credentials": {"ssid": "Net", "security": "wpa2"}, )" + good_ip + "}",
         false},
        {R"({"version": 0, "credentials": {"ssid": "Net", "security": "open"}, )" + good_ip + "}",
         true},
        {R"({"version": 0, "credentials": {"ssid": "Net", "psk": "x", "security": "wpa9"}, )" +
             good_ip + "}",
         false},
        {"{\"version\": 0, \"credentials\": {\"ssid\": \"" + std::string(34, 's') +
             "\", \"security\": \"open\"}, " + good_ip + "}",
         false},
        {"{\"version\": 0, \"credentials\": {\"ssid\": \"Net\", \"psk\": \"" +
             std::string(64, 'p') + "\", \"security\": \"wpa2\"}, " + good_ip + "}",
         false},
        {"{\"version\": 0, " + good_creds + R"(, "ip": {"type": "v6", "mgmt": "dhcp"}})", false},
        {"{\"version\": 0, " + good_creds +
             R"(, "ip": {"type": "v4", "mgmt": "static", "settings": {"address": "1.2.3.256", "netmask": "255.0.0.0", "gateway": "1.1.1.1"}}})",
         false},
        {"{\"version\": 0, " + good_creds +
             R"(, "ip": {"type": "v4", "mgmt": "static", "settings": {"address": "1.2.3", "netmask": "255.0.0.0", "gateway": "1.1.1.1"}}})",
         false},
        {"{\"version\": 0, " + good_creds +
             R"(, "ip": {"type": "v4", "mgmt": "static", "settings": {"address": "1.2.3.4", "netmask": "255.0.0.0", "gateway": "1.1.1.1"}}})",
         true},
        {"not json", false},
    };
    for (const Case& c : cases) {
        WifiCredentials credentials;
        WifiIpConfig config;
        // Only the credentials are pre-filled: a refused file must leave ssid[0] at 0x55, so
        // parsing writes nothing into them until the whole file has been accepted.
        memset(&credentials, 0x55, sizeof(credentials));
        EXPECT_EQ(wifi_settings_parse(c.text.c_str(), &credentials, &config), c.ok) << c.text;
        if (!c.ok) {
            EXPECT_EQ((uint8_t)credentials.ssid[0], 0x55) << c.text;
        }
    }
}

}  // namespace
