// The assets group ("/api/assets/upload"): a folder per application under "/ext/assets" for the
// images and sounds that clients push. POST streams one file into it, DELETE removes the folder.
#pragma once

#include "applications/services/web_server/http_handler.h"

#define HTTP_ASSETS_TAG "HttpAssets"
#define HTTP_ASSETS_ROOT "/ext/assets"

// The group's own rows (sub-paths after "assets/").
const HttpHandler* http_api_assets_routes(size_t* count);
void* http_api_assets_alloc();
void http_api_assets_free(void* context);
bool http_api_assets_on_request(MirtString* sub_path, HttpConn* conn, HttpMessage* msg,
                                void* context);
bool http_api_assets_on_headers(MirtString* sub_path, HttpConn* conn, HttpMessage* msg,
                                void* context);
