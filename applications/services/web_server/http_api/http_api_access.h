// Who may use the API: USB-network clients and loopback always, Wi-Fi clients by access mode
// ("X-API-Token", or the "x-api-token" query on a websocket upgrade). The mode and key live in
// "/data/access.json" and change through the access route.
#pragma once

#include <cstddef>
#include <cstdint>

#include "applications/services/web_server/http_api/http_api.h"
#include "http/http.h"

#define HTTP_API_ACCESS_FILE "/data/access.json"
constexpr size_t HTTP_API_KEY_MIN = 4;
constexpr size_t HTTP_API_KEY_MAX = 10;

// Addresses (IPv4, host byte order) leased by the USB network's DHCP server: fills up to `max`
// and returns the count. Called on the server thread.
typedef size_t (*HttpApiLeaseSource)(uint32_t* addresses, size_t max);
// Any thread; null removes the source.
void http_api_set_lease_source(HttpApiLeaseSource source);

// Reads the stored mode and key into `ctx` (mode Disabled unless a valid key is stored).
void http_api_access_load(ApiRootCtx* ctx);
bool http_api_is_access_allowed(const ApiRootCtx* ctx, const HttpConn* conn, HttpMessage* msg);
// The access route (GET and POST); false for other methods.
bool http_api_access_route(ApiRootCtx* ctx, HttpConn* conn, HttpMessage* msg);
// True for a GET that carries "Sec-WebSocket-Key".
bool http_api_is_websocket_upgrade(HttpMessage* msg);
const char* http_api_access_mode_name(ApiAccessMode mode);
