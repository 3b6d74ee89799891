// The storage group ("/api/storage/..."): read, write, list, mkdir, remove and status of files
// on the card ("/ext"). Uploads are streamed into a temporary file that replaces the target
// only when complete; listings are streamed entry by entry as the socket takes them.
#pragma once

#include "applications/services/web_server/http_handler.h"

#define HTTP_STORAGE_TAG "HttpStorage"

// The group's own rows (sub-paths after "storage/").
const HttpHandler* http_api_storage_routes(size_t* count);
// Context: the group's own list (http_handlers_list_*); the root row uses the list callbacks.
void* http_api_storage_alloc();
