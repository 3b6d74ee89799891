/*
 * Serves the Wi-Fi routes by calling the Wi-Fi service and turning its WifiStatus into an HTTP
 * reply. Each handler opens the "wifi" record only around its one service call. Failures become a
 * status and message through kWifiReplies. Successful scan and status results are rendered to JSON
 * by the document builders and sent as the body. The connect route validates the body before
 * touching the service and afterwards wipes the passphrase from its stack copy.
 */
#include "applications/services/web_server/http_api/http_api_wifi.h"

#include <cjson/cJSON.h>

#include <cstring>

#include "applications/services/web_server/http_handler.h"
#include "applications/services/web_server/http_reply.h"
#include "mirt/core/base.h"
#include "mirt/core/log.h"
#include "mirt/core/memmgr.h"
#include "mirt/core/record.h"

#define TAG "HttpWiFi"

namespace {

// The most networks one scan collects and one reply lists.
constexpr size_t kScanMax = 20;

typedef struct {
    int status;
    const char* message;
} WifiReply;

// Indexed by WifiStatus, so the rows must stay in the order of its values; the row at index 0 is
// the only one with status 200.
const WifiReply kWifiReplies[] = {
    {200, "OK"},
    {500, "Generic error"},
    {400, "Command timed out"},
    {400, "Already connected"},
    {400, "Already disconnected"},
    {400, "Scan not possible when connected"},
    {400, "Access point not found"},
    {400, "Authentication failed"},
};

const WifiReply& wifi_reply(WifiStatus status) {
    // The size_t cast also sends a negative status to this branch, because it wraps to a large
    // value.
    if ((size_t)status >= MIRT_ARRAY_SIZE(kWifiReplies)) {
        MIRT_LOG_W(TAG, "Unknown wifi status: %d, return generic error", (int)status);
        return kWifiReplies[WifiStatusError];
    }
    return kWifiReplies[status];
}

// A route without data: {"result":"OK"} or the status's error.
void reply_status(HttpConn* conn, WifiStatus status) {
    const WifiReply& reply = wifi_reply(status);
    if (reply.status == 200) {
        http_api_reply_ok(conn);
    } else {
        http_api_reply_error(conn, reply.status, reply.message);
    }
}

// The error body with `message` escaped as a JSON string (it may quote the client's text).
void reply_error_escaped(HttpConn* conn, int status, const MirtString* message) {
    cJSON* text = cJSON_CreateString(mirt_string_get_cstr(message));
    // Quoting through cJSON escapes quotes and control characters in the message. If either
    // allocation fails, the reply falls back to a fixed message.
    char* quoted = text != nullptr ? cJSON_PrintUnformatted(text) : nullptr;
    http_reply(conn, status, HTTP_API_HEADERS, "{\"error\":%s}\n",
               quoted != nullptr ? quoted : "\"Bad Request\"");
    cJSON_free(quoted);
    cJSON_Delete(text);
}

void reply_document(HttpConn* conn, const MirtString* document) {
    // Passed through "%s", so a '%' inside the document is never read as a format.
    http_reply(conn, 200, HTTP_API_HEADERS, "%s", mirt_string_get_cstr(document));
}

Wifi* wifi_open() {
    return static_cast<Wifi*>(mirt_record_open(RECORD_WIFI));
}

void wifi_close() {
    mirt_record_close(RECORD_WIFI);
}

bool get_networks(MirtString* sub_path, HttpConn* conn, HttpMessage* msg, void* context) {
    (void)msg;
    (void)context;
    if (!mirt_string_empty(sub_path)) return false;
    // A zeroed buffer for up to kScanMax results, freed at the end on both paths.
    auto* results = static_cast<WifiScanResult*>(mirt_calloc(kScanMax, sizeof(WifiScanResult)));
    size_t count = 0;
    const WifiStatus status = wifi_scan(wifi_open(), results, &count, kScanMax);
    wifi_close();
    if (status != WifiStatusOk) {
        reply_status(conn, status);
    } else {
        MirtString* document = mirt_string_alloc();
        // The count is clamped, so a service that reports more results than were asked for never
        // makes the builder read past the buffer.
        http_api_wifi_networks_json(results, count < kScanMax ? count : kScanMax, document);
        reply_document(conn, document);
        mirt_string_free(document);
    }
    mirt_free(results);
    return true;
}

bool post_connect(MirtString* sub_path, HttpConn* conn, HttpMessage* msg, void* context) {
    (void)context;
    if (!mirt_string_empty(sub_path)) return false;
    WifiCredentials credentials = {};
    WifiIpConfig ip_config = {};
    MirtString* error = mirt_string_alloc();
    if (http_api_wifi_parse_connect(msg->body.ptr, msg->body.len, &credentials, &ip_config,
                                    error)) {
        MIRT_LOG_I(TAG, "Connect to %s", credentials.ssid);
        reply_status(conn, wifi_connect(wifi_open(), &credentials, &ip_config));
        wifi_close();
    } else {
        reply_error_escaped(conn, 400, error);
    }
    mirt_string_free(error);
    // The passphrase does not stay on the stack.
    volatile char* p = credentials.passphrase;
    for (size_t i = 0; i < sizeof(credentials.passphrase); i++) p[i] = '\0';
    return true;
}

bool post_disconnect(MirtString* sub_path, HttpConn* conn, HttpMessage* msg, void* context) {
    (void)msg;
    (void)context;
    if (!mirt_string_empty(sub_path)) return false;
    reply_status(conn, wifi_disconnect(wifi_open()));
    wifi_close();
    return true;
}

bool get_status(MirtString* sub_path, HttpConn* conn, HttpMessage* msg, void* context) {
    (void)msg;
    (void)context;
    if (!mirt_string_empty(sub_path)) return false;
    WifiInfo info;
    const WifiStatus status = wifi_get_info(wifi_open(), &info);
    wifi_close();
    if (status != WifiStatusOk) {
        reply_status(conn, status);
        return true;
    }
    MirtString* document = mirt_string_alloc();
    http_api_wifi_status_json(&info, document);
    reply_document(conn, document);
    mirt_string_free(document);
    return true;
}

const HttpHandler HANDLERS_WIFI[] = {
    {"networks", "GET", HttpHandlerCustom, nullptr, nullptr, nullptr, nullptr, nullptr,
     get_networks, nullptr},
    {"connect", "POST", HttpHandlerCustom, nullptr, nullptr, nullptr, nullptr, nullptr,
     post_connect, nullptr},
    {"disconnect", "POST", HttpHandlerCustom, nullptr, nullptr, nullptr, nullptr, nullptr,
     post_disconnect, nullptr},
    {"status", "GET", HttpHandlerCustom, nullptr, nullptr, nullptr, nullptr, nullptr, get_status,
     nullptr},
};

}  // namespace

void* http_api_wifi_alloc() {
    return http_handlers_alloc_table(HANDLERS_WIFI, MIRT_ARRAY_SIZE(HANDLERS_WIFI));
}
