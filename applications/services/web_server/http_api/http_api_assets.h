// The assets group ("/api/assets/upload"): a folder per application under "/ext/assets" for the
// images and sounds that clients push. POST streams one file into it, DELETE removes the folder.
#pragma once

#include "applications/services/web_server/http_handler.h"

#define HTTP_ASSETS_TAG "HttpAssets"
#define HTTP_ASSETS_ROOT "/ext/assets"

// The group's own rows (sub-paths after "assets/").
const HttpHandler* http_api_assets_routes(size_t* count);
// Creates "/ext/assets"; the context is the group's own list (http_handlers_list_*), and the
// root row uses the list callbacks.
void* http_api_assets_alloc();
