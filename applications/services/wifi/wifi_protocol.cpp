/*
 * Encodes requests and checks and decodes responses on the control channel with the co-processor.
 * Every message has a fixed size: 100 bytes out and 1016 bytes in. A response holds its request
 * type in byte 0, its status in byte 1 and its payload from byte 4. The decoders read fixed
 * offsets and trust the length, so wifi_response_check must accept a message before any of them
 * runs.
 */
#include "wifi_protocol.h"

#include <algorithm>
#include <cstring>

#include "mirt/core/check.h"

WifiResponseCheck wifi_response_check(const uint8_t* data, size_t size) {
    if (size != WIFI_RESPONSE_SIZE) return WifiResponseCheckBadLength;
    // The upper bounds are the last WifiRequestType and the last WifiStatus, so any byte above
    // them is refused.
    if (data[0] > WifiRequestTypeBackendInfo) return WifiResponseCheckBadType;
    if (data[1] > WifiStatusAuthenticationFailed) return WifiResponseCheckBadStatus;
    return WifiResponseCheckOk;
}

void wifi_request_build(uint8_t request[WIFI_REQUEST_SIZE], WifiRequestType type,
                        const WifiCredentials* credentials) {
    memset(request, 0, WIFI_REQUEST_SIZE);
    request[0] = type;
    if (type == WifiRequestTypeConnect) {
        mirt_check(credentials);
        // The credentials follow the type byte. A request other than connect is just the type byte
        // followed by zeros.
        memcpy(request + 1, credentials, sizeof(WifiCredentials));
    }
}

void wifi_response_hw_address(const WifiResponse* response, uint8_t mac[6]) {
    memcpy(mac, response->data + WIFI_RESPONSE_PAYLOAD_OFFSET, 6);
}

size_t wifi_response_scan(const WifiResponse* response, WifiScanResult* results, size_t max_count) {
    const uint8_t* payload = response->data + WIFI_RESPONSE_PAYLOAD_OFFSET;
    // The count byte sits right after room for 28 results. The count used is the least of that
    // byte, max_count and 28, e.g. 40 reported with max_count 20 gives 20.
    const size_t reported = payload[WIFI_SCAN_CAPACITY * sizeof(WifiScanResult)];
    const size_t count = std::min({reported, max_count, WIFI_SCAN_CAPACITY});
    for (size_t i = 0; i < count; i++) {
        memcpy(&results[i], payload + i * sizeof(WifiScanResult), sizeof(WifiScanResult));
        results[i].ssid[WIFI_SSID_SIZE - 1] = '\0';
    }
    return count;
}

void wifi_response_backend_info(const WifiResponse* response, WifiBackendInfo* info) {
    const uint8_t* payload = response->data + WIFI_RESPONSE_PAYLOAD_OFFSET;
    info->state = (WifiBackendState)payload[0];
    memcpy(info->bssid, payload + 1, 6);
    // The rssi and channel are copied with memcpy from offsets 8 and 12, with byte 7 skipped.
    memcpy(&info->rssi, payload + 8, 4);
    memcpy(&info->channel, payload + 12, 2);
}
