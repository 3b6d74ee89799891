// Reply conventions of the API: the CORS header block, the success and error bodies and data
// objects printed as "{...}\n".
#pragma once

#include "http/http.h"

#define HTTP_CORS_HEADERS                                      \
    "Access-Control-Allow-Origin: *\r\n"                       \
    "Access-Control-Allow-Methods: GET, POST, PUT, DELETE\r\n" \
    "Access-Control-Allow-Headers: *\r\n"
#define HTTP_API_HEADERS HTTP_CORS_HEADERS "Content-Type: application/json\r\n"

// 200 {"result":"OK"}
void http_api_reply_ok(HttpConn* conn);
// `status` {"error":"<message>"}
void http_api_reply_error(HttpConn* conn, int status, const char* message);
// 400 {"error":"Bad Request"}
void http_api_reply_bad_request(HttpConn* conn);
// `status` "{<members>}\n" where members is a printf-formatted comma-separated member list.
void http_api_reply_object(HttpConn* conn, int status, const char* members_fmt, ...)
    __attribute__((format(printf, 3, 4)));
