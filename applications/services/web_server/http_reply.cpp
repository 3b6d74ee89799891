/*
 * Builds the API's JSON replies on top of http_reply, each sent with the CORS and JSON
 * content-type header block.
 */
#include "applications/services/web_server/http_reply.h"

#include <cstdarg>

#include "mirt/core/string.h"

void http_api_reply_ok(HttpConn* conn) {
    http_reply(conn, 200, HTTP_API_HEADERS, "{\"result\":\"OK\"}\n");
}

void http_api_reply_error(HttpConn* conn, int status, const char* message) {
    // The message goes into the body as it is, with no JSON escaping.
    http_reply(conn, status, HTTP_API_HEADERS, "{\"error\":\"%s\"}\n", message);
}

void http_api_reply_bad_request(HttpConn* conn) {
    http_api_reply_error(conn, 400, "Bad Request");
}

void http_api_reply_object(HttpConn* conn, int status, const char* members_fmt, ...) {
    va_list args;
    va_start(args, members_fmt);
    // The members are printed into their own string first, because they arrive as a va_list and
    // http_reply takes a single format. The string is freed after sending.
    MirtString* members = mirt_string_alloc_vprintf(members_fmt, args);
    va_end(args);
    http_reply(conn, status, HTTP_API_HEADERS, "{%s}\n", mirt_string_get_cstr(members));
    mirt_string_free(members);
}
