/*
 * Checks the API major version a client asks for before a request is served, and answers the
 * version route. The requested version comes from the "x-api-sem-ver" query variable on a
 * WebSocket upgrade and from the "X-API-Sem-Ver" header otherwise. When neither is present, no
 * check is made.
 */
#include "applications/services/web_server/http_api/http_api_version.h"

#include "applications/services/web_server/http_api/http_api.h"
#include "applications/services/web_server/http_api/http_api_access.h"
#include "applications/services/web_server/http_reply.h"

namespace {

constexpr size_t kQueryVersionMax = 7;

// Major part of a version text: the decimal number before the first "."; -1 when it is empty,
// not decimal, or above 255.
int parse_major(HttpStr text) {
    // Example: "1.2.3" gives 1, "12" with no dot gives 12, "0256.1" gives -1 because it has four
    // digits, and "x.1" gives -1.
    size_t end = 0;
    while (end < text.len && text.ptr[end] != '.') end++;
    if (end == 0 || end > 3) return -1;
    int value = 0;
    for (size_t i = 0; i < end; i++) {
        if (text.ptr[i] < '0' || text.ptr[i] > '9') return -1;
        value = value * 10 + (text.ptr[i] - '0');
    }
    return value <= 255 ? value : -1;
}

}  // namespace

bool http_api_is_version_allowed(HttpConn* conn, HttpMessage* msg) {
    char query_value[kQueryVersionMax + 1];
    HttpStr candidate = {nullptr, 0};
    if (http_api_is_websocket_upgrade(msg)) {
        const int n = http_get_var(msg->query, "x-api-sem-ver", query_value, sizeof(query_value));
        if (n >= 0) candidate = HttpStr{query_value, (size_t)n};
    } else if (HttpStr* header = http_get_header(msg, "X-API-Sem-Ver")) {
        candidate = *header;
        // A header that is present but has no value counts as given and empty. It then fails
        // parsing with 400 instead of skipping the check.
        if (candidate.ptr == nullptr) candidate.ptr = "";
    }
    if (candidate.ptr == nullptr) return true;
    // The version route itself is exempt, so a client with a wrong version can still ask which
    // version is served.
    if (http_match(msg->uri, "*/version")) return true;
    const int major = parse_major(candidate);
    if (major < 0) {
        http_api_reply_bad_request(conn);
        return false;
    }
    if ((unsigned)major == HTTP_API_VERSION_MAJOR) return true;
    http_api_reply_error(conn, 405, "Incompatible API version");
    return false;
}

bool http_api_version_on_request(MirtString* sub_path, HttpConn* conn, HttpMessage* msg,
                                 void* context) {
    (void)msg;
    (void)context;
    if (!mirt_string_empty(sub_path)) return false;
    http_api_reply_object(conn, 200, "\"api_semver\":\"%u.%u.%u\"", HTTP_API_VERSION_MAJOR,
                          HTTP_API_VERSION_MINOR, HTTP_API_VERSION_PATCH);
    return true;
}
