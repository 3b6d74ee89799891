// The Wi-Fi service: joins the device to a wireless network through the network co-processor,
// keeps the connection state as an observable value, stores the chosen network and brings the
// device's Wi-Fi interface up with a static or a leased address. Thread "WifiSrv", record "wifi".
#pragma once

#include <cstddef>
#include <cstdint>

#include "mirt/core/state.h"

#define RECORD_WIFI "wifi"

constexpr size_t WIFI_SSID_SIZE = 34;        // 33 characters and the terminator
constexpr size_t WIFI_PASSPHRASE_SIZE = 64;  // 63 characters and the terminator

typedef enum : uint8_t {
    WifiSecurityModeOpen = 0,
    WifiSecurityModeWpa = 1,
    WifiSecurityModeWpa2 = 2,
    WifiSecurityModeWep = 3,
    WifiSecurityModeWpaWpa2Mixed = 4,
    WifiSecurityModeWpa3 = 5,
    WifiSecurityModeWpa3Transition = 6,
    WifiSecurityModeUnsupported = 7,
} WifiSecurityMode;

// Also the wire format of a join request (99 bytes).
typedef struct __attribute__((packed)) {
    char ssid[WIFI_SSID_SIZE];
    char passphrase[WIFI_PASSPHRASE_SIZE];
    uint8_t security_mode;  // WifiSecurityMode
} WifiCredentials;
static_assert(sizeof(WifiCredentials) == 99);

typedef enum : uint8_t {
    WifiIpManagementStatic = 0,
    WifiIpManagementDynamic = 1,
} WifiIpManagement;

typedef enum : uint8_t {
    WifiIpTypeV4 = 0,
    WifiIpTypeV6 = 1,
} WifiIpType;

// Addresses in network order.
typedef struct {
    uint8_t address[4];
    uint8_t gateway[4];
    uint8_t mask[4];
} WifiIpv4Settings;

typedef struct {
    uint8_t local[16];
    uint8_t global[16];
    uint8_t gateway[16];
} WifiIpv6Settings;

typedef struct {
    WifiIpManagement mgmt;
    WifiIpType type;
    WifiIpv4Settings ip4;
    WifiIpv6Settings ip6;
} WifiIpConfig;

typedef struct __attribute__((packed)) {
    char ssid[WIFI_SSID_SIZE];
    uint8_t security_mode;
    uint8_t rssi;  // as the co-processor reports it
} WifiScanResult;
static_assert(sizeof(WifiScanResult) == 36);

typedef enum : uint8_t {
    WifiStateUnknown = 0,
    WifiStateDisconnected = 1,
    WifiStateConnected = 2,
    WifiStateConnecting = 3,
    WifiStateDisconnecting = 4,
    WifiStateReconnecting = 5,
} WifiState;

typedef struct {
    char ssid[WIFI_SSID_SIZE];
    uint8_t bssid[6];
    int32_t rssi;  // -99 when reset
    uint16_t channel;
    WifiSecurityMode security_mode;
    WifiIpConfig ip_config;
    WifiState state;
} WifiInfo;

typedef enum : uint8_t {
    WifiStatusOk = 0,
    WifiStatusError = 1,
    WifiStatusTimeout = 2,
    WifiStatusAlreadyConnected = 3,
    WifiStatusAlreadyDisconnected = 4,
    WifiStatusScanNotPossible = 5,
    WifiStatusAccessPointNotFound = 6,
    WifiStatusAuthenticationFailed = 7,
} WifiStatus;

typedef struct Wifi Wifi;

int32_t wifi_srv(void* context);

// Blocking: fills up to `max_count` results and sets `count`.
WifiStatus wifi_scan(Wifi* instance, WifiScanResult* results, size_t* count, size_t max_count);
// Blocking: returns once connected with an address, or on failure. Fields that are not
// terminated within their size are refused with WifiStatusError (never cut).
WifiStatus wifi_connect(Wifi* instance, const WifiCredentials* credentials,
                        const WifiIpConfig* ip_config);
WifiStatus wifi_disconnect(Wifi* instance);
// Copies the current connection information (always Ok).
WifiStatus wifi_get_info(Wifi* instance, WifiInfo* info);
// The state holding WifiInfo, for subscribers.
MirtState* wifi_get_state(Wifi* instance);

// Fills credentials from texts; false (nothing cut) when the SSID is empty or longer than 33
// characters or the passphrase longer than 63.
bool wifi_credentials_fill(WifiCredentials* credentials, const char* ssid, const char* passphrase,
                           WifiSecurityMode security);

// "open", "wpa", "wpa2", "wep", "wpa_wpa2_mixed", "wpa3", "wpa3_transition"; "unsupported".
const char* wifi_security_mode_name(WifiSecurityMode mode);
// Case-insensitive; false for other names.
bool wifi_security_mode_from_name(const char* name, WifiSecurityMode* mode);
const char* wifi_state_name(WifiState state);     // "WifiStateConnected", ...
const char* wifi_status_name(WifiStatus status);  // "WifiStatusOk", ...
