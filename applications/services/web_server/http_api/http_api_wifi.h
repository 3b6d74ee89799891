// The "wifi" group: scan, connect, disconnect and the connection state, as JSON documents of
// the Wi-Fi service's results.
//   GET  /api/wifi/networks     {"count":N,"networks":[{"ssid","security","rssi"}...]}
//   POST /api/wifi/connect      body {"ssid","password","security","ip_config":{...}}
//   POST /api/wifi/disconnect
//   GET  /api/wifi/status       {"state", and while connected "ssid","security","bssid",...}
// The password is a secret: it is never logged nor put into a reply.
#pragma once

#include <cstddef>

#include "applications/services/wifi/wifi.h"
#include "http/http.h"
#include "mirt/core/string.h"

// The group's context: its list of sub-routes (free with http_handlers_free_table, walk with
// http_handle_request_in_context).
void* http_api_wifi_alloc();

// A connect request's body checked and turned into the service's arguments. On failure `error`
// holds the reply's message (client texts in it are plain text, to be escaped when sent).
bool http_api_wifi_parse_connect(const char* body, size_t length, WifiCredentials* credentials,
                                 WifiIpConfig* ip_config, MirtString* error);

// The documents of the scan and status routes (formatted JSON, no trailing newline).
void http_api_wifi_networks_json(const WifiScanResult* results, size_t count, MirtString* out);
void http_api_wifi_status_json(const WifiInfo* info, MirtString* out);

// Names of the documents; "Unsupported" or "unknown" for values outside the tables.
const char* http_api_wifi_security_name(WifiSecurityMode mode);
const char* http_api_wifi_state_name(WifiState state);
