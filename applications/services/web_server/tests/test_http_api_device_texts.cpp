// The texts of the device routes without the server: date-times and time zones in and out, the
// uptime, sound file paths and volumes, and the Wi-Fi connect body and documents.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "applications/services/web_server/http_api/http_api_audio.h"
#include "applications/services/web_server/http_api/http_api_status.h"
#include "applications/services/web_server/http_api/http_api_time_parse.h"
#include "applications/services/web_server/http_api/http_api_wifi.h"

namespace {

// Owns one MirtString for a test scope and frees it on exit, so an ASSERT that returns early does
// not leak it.
struct StringGuard {
    MirtString* s = mirt_string_alloc();
    ~StringGuard() { mirt_string_free(s); }
    std::string str() const { return mirt_string_get_cstr(s); }
};

// Formats with offset 0 and keeps only the first 19 characters, the date and time without the zone
// suffix that the formatter appends.
std::string datetime_text(const DateTime& d) {
    char text[HTTP_API_TIME_TEXT_SIZE];
    http_api_time_format(&d, 0, text);
    return std::string(text, 19);
}

// A trailing "Z" marks UTC, and the time is then shifted by the offset in minutes into local time,
// crossing day, month and year boundaries as needed. Text without "Z", or with any other suffix,
// is taken as local already. The refused cases cover calendar validity (leap days, 30-day months),
// field ranges, numbers too large to hold, fewer than six numbers, and stray separators, signs or
// spaces.
TEST(HttpApiTimeTexts, TimestampsToLocalTime) {
    struct Case {
        const char* text;
        int32_t offset;
        const char* local;  // null: refused
    } cases[] = {
        {"2025-03-01T10:00:00Z", 120, "2025-03-01T12:00:00"},
        {"2025-03-01T10:00:00", 120, "2025-03-01T10:00:00"},
        {"2025-03-01T10:00:00+05:00", 120, "2025-03-01T10:00:00"},  // the rest is ignored
        {"2025-03-01T01:00:00Z", -180, "2025-02-28T22:00:00"},
        {"2024-12-31T23:30:00Z", 60, "2025-01-01T00:30:00"},
        {"2024-02-29T00:00:00", 0, "2024-02-29T00:00:00"},
        {"2025-3-1T1:2:3", 0, "2025-03-01T01:02:03"},
        {"2025-02-29T00:00:00", 0, nullptr},  // not a leap year
        {"2025-04-31T00:00:00", 0, nullptr},
        {"2025-13-01T00:00:00", 0, nullptr},
        {"2025-00-01T00:00:00", 0, nullptr},
        {"2025-01-00T00:00:00", 0, nullptr},
        {"2025-01-01T24:00:00", 0, nullptr},
        {"2025-01-01T00:60:00", 0, nullptr},
        {"2025-01-01T00:00:60", 0, nullptr},
        {"1999-12-31T23:00:00", 0, nullptr},  // before the clock's years
        {"1999-12-31T23:00:00Z", 120, "2000-01-01T01:00:00"},
        {"2099-12-31T23:00:00Z", 120, nullptr},  // past them
        {"2100-01-01T00:00:00", 0, nullptr},
        {"1970-01-01T00:00:00", 0, nullptr},
        {"4294967296-01-01T00:00:00", 0, nullptr},  // would overflow
        {"2025-01-01T00:00:99999999999", 0, nullptr},
        {"2025-01-01T00:00", 0, nullptr},  // five numbers
        {"2025-01-01 00:00:00", 0, nullptr},
        {"-2025-01-01T00:00:00", 0, nullptr},
        {" 2025-01-01T00:00:00", 0, nullptr},
        {"2025-+1-01T00:00:00", 0, nullptr},
        {"", 0, nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        DateTime local = {};
        // The year range is checked after the shift. A UTC hour late in the clock's first
        // year-minus-one moves into the range at +120 and is accepted, while the same hour at the
        // end of its last year moves out at +120 and is refused.
        const bool ok = http_api_time_parse_timestamp(k.text, k.offset, &local);
        ASSERT_EQ(ok, k.local != nullptr);
        if (ok) {
            EXPECT_EQ(datetime_text(local), k.local);
        }
    }
}

// Zones are hours:minutes, optionally signed, from -12:00 to +14:00, with minutes below 60 and no
// spaces or trailing text. A refused text must leave the output at the 12345 sentinel.
TEST(HttpApiTimeTexts, TimeZones) {
    struct Case {
        const char* text;
        bool ok;
        int32_t minutes;
    } cases[] = {
        {"5:30", true, 330},  {"-3:30", true, -210}, {"0:30", true, -30},    {"-0:30", true, -30},
        {"+2:00", true, 120}, {"14:00", true, 840},  {"-12:00", true, -720}, {"0:0", true, 0},
        {"15:00", false, 0},  {"14:01", false, 0},   {"-12:01", false, 0},   {"5:60", false, 0},
        {"5", false, 0},      {"5:", false, 0},      {":30", false, 0},      {"5:30x", false, 0},
        {"5:-30", false, 0},  {"a:b", false, 0},     {"99999:0", false, 0},  {"", false, 0},
        {"--1:00", false, 0}, {" 5:30", false, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        int32_t minutes = 12345;
        ASSERT_EQ(http_api_time_parse_timezone(k.text, &minutes), k.ok);
        EXPECT_EQ(minutes, k.ok ? k.minutes : 12345);
    }
}

TEST(HttpApiTimeTexts, ClockValueWithOffset) {
    // The positional fields run hour, minute, second, day, month, year, and the last one does not
    // appear in the output.
    const DateTime when = {7, 5, 9, 2, 3, 2025, 7};
    struct Case {
        int32_t offset;
        const char* text;
    } cases[] = {
        {0, "2025-03-02T07:05:09-00:00"},    {330, "2025-03-02T07:05:09+05:30"},
        {-210, "2025-03-02T07:05:09-03:30"}, {-30, "2025-03-02T07:05:09-00:30"},
        {840, "2025-03-02T07:05:09+14:00"},  {-720, "2025-03-02T07:05:09-12:00"},
    };
    for (const Case& k : cases) {
        char text[HTTP_API_TIME_TEXT_SIZE];
        http_api_time_format(&when, k.offset, text);
        // The offset is printed as signed hours:minutes. Zero prints as "-00:00" and -30 as
        // "-00:30".
        EXPECT_STREQ(text, k.text);
    }
}

// Uptime is days, hours, minutes and seconds, two digits each, with days widening past 99. 93784
// seconds is 1 day, 2 hours, 3 minutes and 4 seconds.
TEST(HttpApiStatusTexts, Uptime) {
    struct Case {
        uint32_t seconds;
        const char* text;
    } cases[] = {
        {0, "00d 00h 00m 00s"},
        {86400 + 2 * 3600 + 3 * 60 + 4, "01d 02h 03m 04s"},
        {86399, "00d 23h 59m 59s"},
        {100 * 86400 + 59, "100d 00h 00m 59s"},
    };
    for (const Case& k : cases) {
        StringGuard out;
        http_api_status_format_uptime(k.seconds, out.s);
        EXPECT_EQ(out.str(), k.text);
    }
}

// Files are joined as "/ext/assets/<app id>/<path>". A path with a ".." segment, a backslash or a
// leading slash is refused, as is an empty path. So is an app id that is empty, ".", "..", or that
// holds a slash. Names that merely start with ".." pass.
TEST(HttpApiAudioTexts, FilePathsStayInTheAppsFolder) {
    struct Case {
        const char* app_id;
        const char* path;
        const char* file;  // null: refused
    } cases[] = {
        {"demo", "beep.snd", "/ext/assets/demo/beep.snd"},
        {"demo", "sounds/beep.snd", "/ext/assets/demo/sounds/beep.snd"},
        {"demo", "..beep.snd", "/ext/assets/demo/..beep.snd"},
        {"demo", "../other/beep.snd", nullptr},
        {"demo", "sounds/../../x.snd", nullptr},
        {"demo", "sounds/..", nullptr},
        {"demo", "..", nullptr},
        {"demo", "/ext/x.snd", nullptr},
        {"demo", "a\\..\\b", nullptr},
        {"demo", "", nullptr},
        {"..", "beep.snd", nullptr},
        {".", "beep.snd", nullptr},
        {"a/b", "beep.snd", nullptr},
        {"/demo", "beep.snd", nullptr},
        {"", "beep.snd", nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.app_id) + " " + k.path);
        StringGuard out;
        ASSERT_EQ(http_api_audio_file_path(k.app_id, k.path, out.s), k.file != nullptr);
        if (k.file) {
            EXPECT_EQ(out.str(), k.file);
        }
    }
}

// Only plain decimal digits from 0 to 100 pass, with leading zeros allowed ("007" is 7). Signs,
// spaces, fractions and trailing text are refused, and a refused text leaves the 999 sentinel
// untouched.
TEST(HttpApiAudioTexts, Volumes) {
    struct Case {
        const char* text;
        bool ok;
        uint32_t volume;
    } cases[] = {
        {"0", true, 0},     {"100", true, 100}, {"007", true, 7}, {"55", true, 55},
        {"101", false, 0},  {"-1", false, 0},   {"", false, 0},   {"5x", false, 0},
        {"1000", false, 0}, {"+5", false, 0},   {" 5", false, 0}, {"0.5", false, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        uint32_t volume = 999;
        ASSERT_EQ(http_api_audio_parse_volume(k.text, &volume), k.ok);
        EXPECT_EQ(volume, k.ok ? k.volume : 999u);
    }
}

// One parse outcome: the success flag, the error text, and the credentials and IP settings it
// filled.
struct ConnectResult {
    bool ok;
    std::string error;
    WifiCredentials credentials;
    WifiIpConfig ip;
};

// Passes the body as a pointer and a length, and copies the error text out before the guard frees
// its string.
ConnectResult connect_body(const std::string& body) {
    ConnectResult r = {};
    StringGuard error;
    r.ok = http_api_wifi_parse_connect(body.data(), body.size(), &r.credentials, &r.ip, error.s);
    r.error = error.str();
    return r;
}

// A complete static IPv4 connect body. The cases below edit it one piece at a time.
const char kStatic[] =
    R"({"ssid":"Lab","password":"pw123456","security":"WPA2","ip_config":{"ip_method":"static",)"
    R"("ip_type":"ipv4","address":"192.168.4.77","mask":"255.255.255.0","gateway":"192.168.4.254"}})";

TEST(HttpApiWifiTexts, ConnectBodies) {
    ConnectResult r = connect_body(kStatic);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_STREQ(r.credentials.ssid, "Lab");
    EXPECT_STREQ(r.credentials.passphrase, "pw123456");
    EXPECT_EQ(r.credentials.security_mode, WifiSecurityModeWpa2);
    EXPECT_EQ(r.ip.mgmt, WifiIpManagementStatic);
    EXPECT_EQ(r.ip.type, WifiIpTypeV4);
    const uint8_t address[4] = {192, 168, 4, 77}, mask[4] = {255, 255, 255, 0},
                  gateway[4] = {192, 168, 4, 254};
    EXPECT_EQ(memcmp(r.ip.ip4.address, address, 4), 0);
    EXPECT_EQ(memcmp(r.ip.ip4.mask, mask, 4), 0);
    EXPECT_EQ(memcmp(r.ip.ip4.gateway, gateway, 4), 0);

    r = connect_body(
        R"({"ssid":"Cafe","password":"","security":"Open","ip_config":{"ip_method":"dhcp"}})");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.credentials.security_mode, WifiSecurityModeOpen);
    EXPECT_EQ(r.ip.mgmt, WifiIpManagementDynamic);

    // A static configuration is IPv4 whatever "ip_type" says.
    std::string v6 = kStatic;
    // Switching the type text to "ipv6" still yields a V4 static configuration.
    v6.replace(v6.find("\"ipv4\""), 6, "\"ipv6\"");
    r = connect_body(v6);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.ip.type, WifiIpTypeV4);

    const char* names[] = {"Open", "WPA", "WPA2", "WEP", "WPA/WPA2", "WPA3", "WPA2/WPA3"};
    // Each name must parse to the mode whose value equals its index in names, from "Open" at 0 to
    // "WPA2/WPA3" at 6.
    for (size_t i = 0; i < 7; i++) {
        std::string body = kStatic;
        body.replace(body.find("\"WPA2\""), 6, std::string("\"") + names[i] + "\"");
        r = connect_body(body);
        ASSERT_TRUE(r.ok) << names[i];
        EXPECT_EQ(r.credentials.security_mode, i);
    }
}

TEST(HttpApiWifiTexts, ConnectBodyErrors) {
    // Swaps the first occurrence of `from` in kStatic for `to`. An empty `to` removes that key.
    auto with = [](const std::string& from, const std::string& to) {
        std::string body = kStatic;
        body.replace(body.find(from), from.size(), to);
        return body;
    };
    struct Case {
        std::string body;
        const char* error;
    } cases[] = {
        {"not json", "Bad Request"},
        {"[1,2]", "Bad Request"},
        {with(R"("ssid":"Lab",)", ""), "Key ssid is missing"},
        {with(R"("ssid":"Lab")", R"("ssid":7)"), "Key ssid is missing"},
        {with(R"("password":"pw123456",)", ""), "Key password is missing"},
        {with(R"("security":"WPA2",)", ""), "Key security is missing"},
        {with(R"("WPA2")", R"("wpa2")"), "wpa2 is not valid security mode"},
        {with(R"("WPA2")", R"("Unsupported")"), "Unsupported is not valid security mode"},
        {with(R"("WPA2")", R"("x\"y%s")"), "x\"y%s is not valid security mode"},
        {R"({"ssid":"a","password":"","security":"Open"})", "ip_config is missing"},
        {R"({"ssid":"a","password":"","security":"Open","ip_config":"dhcp"})",
         "ip_config is missing"},
        {with(R"("ip_method":"static",)", ""), "Key ip_method is missing"},
        {with(R"("static")", R"("auto")"), "auto is not valid ip_method"},
        {with(R"("ip_type":"ipv4",)", ""), "Key ip_type is missing"},
        {with(R"("address":"192.168.4.77",)", ""), "Key address is missing"},
        {with(R"("255.255.255.0")", R"("255.255.256.0")"),
         "Unable to parse 255.255.256.0 as a valid ip"},
        {with(R"("192.168.4.254")", R"("fe80::1")"), "Address fe80::1 is not IPv4"},
        {with(R"("Lab")", R"("")"), "Bad Request"},  // empty SSID
        {with(R"("Lab")", "\"" + std::string(34, 's') + "\""), "Bad Request"},
        {with(R"("pw123456")", "\"" + std::string(64, 'p') + "\""), "Bad Request"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.body);
        ConnectResult r = connect_body(k.body);
        // Errors name the missing or bad key and quote the offending value verbatim, even with
        // quotes or "%s". A non-string ssid counts as missing. An empty SSID, a 34-character SSID
        // or a 64-character password gives "Bad Request".
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, k.error);
        // No error text may contain the password.
        EXPECT_EQ(r.error.find("pw123456"), std::string::npos);
    }
    // The longest fields that fit are taken whole.
    ConnectResult r = connect_body(with(R"("Lab")", "\"" + std::string(33, 's') + "\""));
    EXPECT_TRUE(r.ok) << r.error;
    r = connect_body(with(R"("pw123456")", "\"" + std::string(63, 'p') + "\""));
    EXPECT_TRUE(r.ok) << r.error;
}

// Returns a cJSON tree that the caller frees with cJSON_Delete, or null when the text is not valid
// JSON.
cJSON* parse(const MirtString* text) {
    return cJSON_Parse(mirt_string_get_cstr(text));
}

TEST(HttpApiWifiTexts, NetworksDocumentKeepsNamesAsTheyAre) {
    WifiScanResult results[3] = {};
    // A name holding "%" and quotes must come back unchanged after JSON parsing.
    strcpy(results[0].ssid, "100% \"Lab\"");
    results[0].security_mode = WifiSecurityModeWpa2;
    results[0].rssi = 40;
    // Even with no terminator in the field, the document must carry exactly WIFI_SSID_SIZE 'x'
    // characters.
    memset(results[1].ssid, 'x', WIFI_SSID_SIZE);  // not terminated in its field
    results[1].security_mode = WifiSecurityModeWpa3Transition;
    results[1].rssi = 77;
    strcpy(results[2].ssid, "odd");
    // A mode value outside the known ones is named "Unsupported". Its rssi stays 0 from the zeroed
    // array.
    results[2].security_mode = 200;
    StringGuard out;
    http_api_wifi_networks_json(results, 3, out.s);
    cJSON* doc = parse(out.s);
    ASSERT_NE(doc, nullptr) << out.str();
    EXPECT_EQ(cJSON_GetObjectItem(doc, "count")->valueint, 3);
    cJSON* list = cJSON_GetObjectItem(doc, "networks");
    ASSERT_EQ(cJSON_GetArraySize(list), 3);
    const char* ssids[] = {"100% \"Lab\"", nullptr, "odd"};
    const char* security[] = {"WPA2", "WPA2/WPA3", "Unsupported"};
    const int rssi[] = {40, 77, 0};
    for (int i = 0; i < 3; i++) {
        cJSON* n = cJSON_GetArrayItem(list, i);
        EXPECT_STREQ(cJSON_GetObjectItem(n, "ssid")->valuestring,
                     ssids[i] ? ssids[i] : std::string(WIFI_SSID_SIZE, 'x').c_str());
        EXPECT_STREQ(cJSON_GetObjectItem(n, "security")->valuestring, security[i]);
        EXPECT_EQ(cJSON_GetObjectItem(n, "rssi")->valueint, rssi[i]);
    }
    cJSON_Delete(doc);
}

TEST(HttpApiWifiTexts, StatusDocument) {
    WifiInfo info = {};
    info.state = WifiStateDisconnected;
    StringGuard out;
    http_api_wifi_status_json(&info, out.s);
    cJSON* doc = parse(out.s);
    ASSERT_NE(doc, nullptr);
    EXPECT_STREQ(cJSON_GetObjectItem(doc, "state")->valuestring, "disconnected");
    // A disconnected status holds only the state member.
    EXPECT_EQ(cJSON_GetArraySize(doc), 1);
    cJSON_Delete(doc);

    strcpy(info.ssid, "Lab");
    const uint8_t bssid[6] = {0x02, 0xab, 0x00, 0x10, 0xfe, 0x9};
    memcpy(info.bssid, bssid, 6);
    info.rssi = -48;
    info.channel = 11;
    info.security_mode = WifiSecurityModeWpaWpa2Mixed;
    info.ip_config.mgmt = WifiIpManagementDynamic;
    info.ip_config.type = WifiIpTypeV4;
    const uint8_t address[4] = {192, 168, 4, 7};
    memcpy(info.ip_config.ip4.address, address, 4);
    info.state = WifiStateConnected;
    http_api_wifi_status_json(&info, out.s);
    doc = parse(out.s);
    ASSERT_NE(doc, nullptr);
    EXPECT_STREQ(cJSON_GetObjectItem(doc, "state")->valuestring, "connected");
    EXPECT_STREQ(cJSON_GetObjectItem(doc, "ssid")->valuestring, "Lab");
    EXPECT_STREQ(cJSON_GetObjectItem(doc, "security")->valuestring, "WPA/WPA2");
    // The BSSID is six upper-case hex pairs joined by colons, each two digits wide, so 0x9 prints
    // as "09".
    EXPECT_STREQ(cJSON_GetObjectItem(doc, "bssid")->valuestring, "02:AB:00:10:FE:09");
    EXPECT_EQ(cJSON_GetObjectItem(doc, "channel")->valueint, 11);
    EXPECT_EQ(cJSON_GetObjectItem(doc, "rssi")->valueint, -48);
    cJSON* ip = cJSON_GetObjectItem(doc, "ip_config");
    EXPECT_STREQ(cJSON_GetObjectItem(ip, "ip_method")->valuestring, "dhcp");
    EXPECT_STREQ(cJSON_GetObjectItem(ip, "ip_type")->valuestring, "ipv4");
    EXPECT_STREQ(cJSON_GetObjectItem(ip, "address")->valuestring, "192.168.4.7");
    cJSON_Delete(doc);

    const uint8_t v6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0x1, 0, 0, 0, 0, 0xab, 0xcd, 0, 0x12};
    memcpy(info.ip_config.ip6.global, v6, 16);
    // Only type and method change here. With the V6 type, the address comes from the global IPv6
    // bytes, not from the stored IPv4 ones.
    info.ip_config.type = WifiIpTypeV6;
    info.ip_config.mgmt = WifiIpManagementStatic;
    http_api_wifi_status_json(&info, out.s);
    doc = parse(out.s);
    ip = cJSON_GetObjectItem(doc, "ip_config");
    EXPECT_STREQ(cJSON_GetObjectItem(ip, "ip_method")->valuestring, "static");
    EXPECT_STREQ(cJSON_GetObjectItem(ip, "ip_type")->valuestring, "ipv6");
    // The address is eight upper-case hex groups with no leading zeros and no "::" shortening, so
    // bytes 0x0d, 0xb8 give "DB8" and a zero pair gives "0".
    EXPECT_STREQ(cJSON_GetObjectItem(ip, "address")->valuestring, "2001:DB8:0:1:0:0:ABCD:12");
    cJSON_Delete(doc);
}

TEST(HttpApiWifiTexts, StateAndSecurityNames) {
    const char* states[] = {"unknown",    "disconnected",  "connected",
                            "connecting", "disconnecting", "reconnecting"};
    // The six states are named by enum index, and a value past them, such as 6, reads "unknown".
    // Security modes out of range read "Unsupported".
    for (int i = 0; i < 6; i++) EXPECT_STREQ(http_api_wifi_state_name((WifiState)i), states[i]);
    EXPECT_STREQ(http_api_wifi_state_name((WifiState)6), "unknown");
    EXPECT_STREQ(http_api_wifi_security_name(WifiSecurityModeUnsupported), "Unsupported");
    EXPECT_STREQ(http_api_wifi_security_name((WifiSecurityMode)8), "Unsupported");
}

}  // namespace
