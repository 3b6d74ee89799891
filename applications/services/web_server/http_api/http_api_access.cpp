/*
 * Decides whether an API request may go on, and keeps the access mode and key both in the root
 * context and in the settings file. http_api_access_load fills the context from the file,
 * http_api_is_access_allowed reads it on each request head, and the access route reports it or
 * changes it and writes the change back. A peer holding a lease from the installed lease source,
 * or connecting from IPv4 loopback, passes whatever the mode. Other peers depend on the mode and,
 * in key mode, on a matching token. The lease source is a process-wide atomic pointer that may be
 * set at any time, or never.
 */
#include "applications/services/web_server/http_api/http_api_access.h"

#include <atomic>
#include <cstddef>
#include <cstring>

#include "applications/services/web_server/http_reply.h"
#include "lib/toolbox/json_config.h"
#include "lib/toolbox/settings_table.h"
#include "mirt/core/base.h"
#include "mirt/core/log.h"

namespace {

// Upper bound on the leases read per check; a larger count from the source is clamped in the loop
// below.
constexpr size_t kMaxLeases = 8;
// Longest mode or key value route_post reads from the query, in characters; its buffers add one
// byte for the terminator.
constexpr size_t kQueryValueMax = 10;
constexpr uint32_t kLoopbackAddress = 0x7F000001u;

// Read on every request head and written by http_api_set_lease_source; nullptr means no peer holds
// a lease.
std::atomic<HttpApiLeaseSource> g_lease_source{nullptr};

// Indexed by ApiAccessMode value, so the order must follow the enum: disabled 0, enabled 1, key 2.
const char* const kModeNames[] = {"disabled", "enabled", "key"};

// The stored access settings. The key field is longer than any valid key, so that a stored key
// that is too long stays too long when it is loaded.
typedef struct {
    int32_t access_mode;
    char access_key[64];
} AccessSettings;

const int32_t kDefaultAccessMode = ApiAccessDisabled;

// Stored modes outside 0..2 fail this check.
bool access_mode_valid(const void* value) {
    const int32_t mode = *static_cast<const int32_t*>(value);
    return mode >= ApiAccessDisabled && mode <= ApiAccessKeyRequired;
}

// "access_mode" heals to 0 when missing or mistyped; "access_key" has no default.
const SettingsTableRow kAccessTable[] = {
    {"access_mode", &kDefaultAccessMode, access_mode_valid, SettingsTableTypeInt,
     offsetof(AccessSettings, access_mode), 0},
    {"access_key", nullptr, nullptr, SettingsTableTypeString, offsetof(AccessSettings, access_key),
     sizeof(AccessSettings::access_key)},
};

uint32_t peer_ipv4(const HttpConn* conn) {
    // IPv6 peers give 0, which never equals the loopback value, so the loopback rule never lets
    // them through.
    if (conn->rem.is_ip6) return 0;
    const uint8_t* ip = conn->rem.ip;
    return (uint32_t)ip[0] << 24 | (uint32_t)ip[1] << 16 | (uint32_t)ip[2] << 8 | ip[3];
}

bool peer_holds_usb_lease(uint32_t peer) {
    HttpApiLeaseSource source = g_lease_source.load();
    if (source == nullptr) return false;
    uint32_t leases[kMaxLeases];
    const size_t count = source(leases, kMaxLeases);
    // The bound on i guards against a source that reports more leases than it was given room for.
    for (size_t i = 0; i < count && i < kMaxLeases; i++) {
        if (leases[i] == peer) return true;
    }
    return false;
}

bool key_length_valid(size_t length) {
    return length >= HTTP_API_KEY_MIN && length <= HTTP_API_KEY_MAX;
}

bool key_matches(const ApiRootCtx* ctx, HttpStr candidate) {
    // Lengths are compared first, so a candidate that is only a prefix of the key, or the key with
    // extra bytes, fails.
    return candidate.len == mirt_string_size(ctx->access_key) &&
           memcmp(candidate.ptr, mirt_string_get_cstr(ctx->access_key), candidate.len) == 0;
}

bool mode_from_name(const char* name, ApiAccessMode* mode) {
    for (size_t i = 0; i < sizeof(kModeNames) / sizeof(kModeNames[0]); i++) {
        if (strcmp(name, kModeNames[i]) == 0) {
            *mode = (ApiAccessMode)i;
            return true;
        }
    }
    return false;
}

void route_get(ApiRootCtx* ctx, HttpConn* conn) {
    // Reports only whether the stored key has a valid length, never the key itself.
    http_api_reply_object(conn, 200, "\"mode\":\"%s\",\"key_valid\":%s",
                          http_api_access_mode_name(ctx->access_mode),
                          key_length_valid(mirt_string_size(ctx->access_key)) ? "true" : "false");
}

void route_post(ApiRootCtx* ctx, HttpConn* conn, HttpMessage* msg) {
    char mode_text[kQueryValueMax + 1];
    char key[kQueryValueMax + 1];
    ApiAccessMode mode;
    if (msg->query.len == 0 || http_get_var(msg->query, "mode", mode_text, sizeof(mode_text)) < 0 ||
        !mode_from_name(mode_text, &mode)) {
        http_api_reply_bad_request(conn);
        return;
    }
    // A result of -1 is taken as an absent key; any other negative result is rejected below.
    const int key_length = http_get_var(msg->query, "key", key, sizeof(key));
    const bool has_key = key_length != -1;
    // Key mode needs a key in the same request. A key sent with another mode is still accepted and
    // stored for later.
    if ((mode == ApiAccessKeyRequired && !has_key) ||
        (has_key && (key_length < 0 || !key_length_valid((size_t)key_length)))) {
        http_api_reply_bad_request(conn);
        return;
    }
    JsonConfig* config = json_config_alloc();
    bool stored = json_config_open(config, HTTP_API_ACCESS_FILE) != JsonConfigStatusError;
    if (has_key) {
        // Memory is updated before the file is written, so the new key and mode take effect even
        // if saving fails; that failure is only logged, and the reply still reports success.
        mirt_string_set_str(ctx->access_key, key);
        stored = stored && json_config_write_str(config, "access_key", key) == JsonConfigStatusOk;
    }
    ctx->access_mode = mode;
    stored = stored && json_config_write_int(config, "access_mode", mode) == JsonConfigStatusOk;
    // The free is evaluated first so it runs even when an earlier write failed; its status still
    // counts toward stored.
    stored = json_config_free(config) == JsonConfigStatusOk && stored;
    if (!stored) MIRT_LOG_W(HTTP_API_TAG, "Access settings not saved");
    MIRT_LOG_I(HTTP_API_TAG, "Access mode %s", http_api_access_mode_name(mode));
    http_api_reply_ok(conn);
}

}  // namespace

void http_api_set_lease_source(HttpApiLeaseSource source) {
    // Atomic, so a request thread reading the pointer sees either the old source or the new one.
    g_lease_source.store(source);
}

const char* http_api_access_mode_name(ApiAccessMode mode) {
    // Values outside the table are named "disabled".
    return (size_t)mode < sizeof(kModeNames) / sizeof(kModeNames[0]) ? kModeNames[mode]
                                                                     : "disabled";
}

bool http_api_is_websocket_upgrade(HttpMessage* msg) {
    return http_str_eq(msg->method, "GET") && http_get_header(msg, "Sec-WebSocket-Key") != nullptr;
}

void http_api_access_load(ApiRootCtx* ctx) {
    AccessSettings settings = {};
    settings_table_load(HTTP_API_ACCESS_FILE, kAccessTable, MIRT_ARRAY_SIZE(kAccessTable),
                        &settings, HTTP_API_TAG);
    mirt_string_set_str(ctx->access_key, settings.access_key);
    // Without a valid stored key the API stays closed, whatever the stored mode says.
    ctx->access_mode = key_length_valid(mirt_string_size(ctx->access_key))
                           ? (ApiAccessMode)settings.access_mode
                           : ApiAccessDisabled;
    MIRT_LOG_I(HTTP_API_TAG, "Access mode %s", http_api_access_mode_name(ctx->access_mode));
}

bool http_api_is_access_allowed(const ApiRootCtx* ctx, const HttpConn* conn, HttpMessage* msg) {
    // Lease and loopback are checked before the mode, so these peers pass even when the API is
    // disabled.
    const uint32_t peer = peer_ipv4(conn);
    if (peer_holds_usb_lease(peer)) return true;
    if (peer == kLoopbackAddress) return true;
    switch (ctx->access_mode) {
        case ApiAccessEnabled:
            return true;
        case ApiAccessKeyRequired: {
            // A websocket upgrade carries the token as the x-api-token query value; every other
            // request carries it in the X-API-Token header.
            if (http_api_is_websocket_upgrade(msg)) {
                char value[HTTP_API_KEY_MAX + 1];
                const int n = http_get_var(msg->query, "x-api-token", value, sizeof(value));
                // A negative n fails the check before any comparison.
                return n >= 0 && key_matches(ctx, HttpStr{value, (size_t)n});
            }
            HttpStr* header = http_get_header(msg, "X-API-Token");
            return header != nullptr && key_matches(ctx, *header);
        }
        case ApiAccessDisabled:
        default:
            return false;
    }
}

bool http_api_access_route(ApiRootCtx* ctx, HttpConn* conn, HttpMessage* msg) {
    if (http_str_eq(msg->method, "GET")) {
        route_get(ctx, conn);
        return true;
    }
    if (http_str_eq(msg->method, "POST")) {
        route_post(ctx, conn, msg);
        return true;
    }
    // Other methods get no reply here and are reported as unhandled.
    return false;
}
