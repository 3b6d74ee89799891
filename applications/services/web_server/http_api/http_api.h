// The "/api" group: access check and version check on every request head, the access route,
// and the API's own route list.
#pragma once

#include <cstdint>

#include "applications/services/web_server/http_handler.h"
#include "mirt/core/string.h"

#define HTTP_API_TAG "HttpApi"

constexpr unsigned HTTP_API_VERSION_MAJOR = 4;
constexpr unsigned HTTP_API_VERSION_MINOR = 1;
constexpr unsigned HTTP_API_VERSION_PATCH = 0;

typedef enum : uint8_t {
    ApiAccessDisabled = 0,
    ApiAccessEnabled = 1,
    ApiAccessKeyRequired = 2,
} ApiAccessMode;

typedef struct {
    HttpHandlersList handlers;  // the API list, after the access route
    ApiAccessMode access_mode;
    MirtString* access_key;
} ApiRootCtx;

// Every API route as "/api/<row>" or, for groups with a table of their own,
// "/api/<row>/<sub-row>", with its method glob ("*" for groups that take any method).
typedef void (*HttpApiRouteFn)(const char* path, const char* method, void* arg);
void http_api_for_each_route(HttpApiRouteFn fn, void* arg);

// Context of the "/api" row: builds the API list and reads "/data/access.json".
void* http_api_root_alloc();
void http_api_root_free(void* context);
bool http_api_root_on_headers(MirtString* sub_path, HttpConn* conn, HttpMessage* msg,
                              void* context);
bool http_api_root_on_request(MirtString* sub_path, HttpConn* conn, HttpMessage* msg,
                              void* context);
