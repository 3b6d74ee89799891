// The "vesk" group of the API: GET /api/vesk/snapshot replies with the timer's snapshot as JSON,
// PUT /api/vesk/snapshot hands a snapshot document to the timer service.
#pragma once

#include "applications/services/web_server/http_handler.h"

void* http_api_vesk_alloc();
// The group's rows, for the route listing.
const HttpHandler* http_api_vesk_routes(size_t* count);
