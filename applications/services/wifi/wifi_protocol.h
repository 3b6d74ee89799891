// The control channel's messages between the Wi-Fi service and the co-processor.
#pragma once

#include <cstddef>
#include <cstdint>

#include "wifi.h"

typedef enum : uint8_t {
    WifiRequestTypeInit = 0,
    WifiRequestTypeScan = 1,
    WifiRequestTypeConnect = 2,
    WifiRequestTypeDisconnect = 3,
    WifiRequestTypeBackendInfo = 4,
} WifiRequestType;

constexpr size_t WIFI_REQUEST_SIZE = 100;
constexpr size_t WIFI_RESPONSE_SIZE = 1016;
constexpr size_t WIFI_SCAN_CAPACITY = 28;
constexpr size_t WIFI_RESPONSE_PAYLOAD_OFFSET = 4;

typedef enum : uint8_t {
    WifiBackendStateDisconnected = 0,
    WifiBackendStateConnected = 1,
    WifiBackendStateReconnecting = 2,
} WifiBackendState;

typedef struct {
    WifiBackendState state;
    uint8_t bssid[6];
    int32_t rssi;
    uint16_t channel;
} WifiBackendInfo;

typedef struct {
    uint8_t data[WIFI_RESPONSE_SIZE];
} WifiResponse;

typedef enum : uint8_t {
    WifiResponseCheckOk = 0,
    WifiResponseCheckBadLength = 1,
    WifiResponseCheckBadType = 2,
    WifiResponseCheckBadStatus = 3,
} WifiResponseCheck;

// Checks a control-channel message from the co-processor before it is queued.
WifiResponseCheck wifi_response_check(const uint8_t* data, size_t size);
// Builds the 100-byte request.
void wifi_request_build(uint8_t request[WIFI_REQUEST_SIZE], WifiRequestType type,
                        const WifiCredentials* credentials);
// Decoders of a checked response's payload.
void wifi_response_hw_address(const WifiResponse* response, uint8_t mac[6]);
// Copies at most `max_count` scan results (never more than the response can hold), each SSID
// terminated; returns how many.
size_t wifi_response_scan(const WifiResponse* response, WifiScanResult* results, size_t max_count);
void wifi_response_backend_info(const WifiResponse* response, WifiBackendInfo* info);
