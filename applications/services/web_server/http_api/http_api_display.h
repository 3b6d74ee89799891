// The "display" group of the API: POST/DELETE /api/display/draw put content on the canvas
// application (started on demand) or clear it; GET/POST /api/display/brightness read and set the
// two displays' brightness.
#pragma once

#include <cstdint>

#include "applications/services/web_server/http_handler.h"

// How long a draw waits for the canvas application to come up (and for the application it
// replaces to end) before it answers 503.
constexpr uint32_t HTTP_API_DISPLAY_START_WAIT_MS = 3000;

void* http_api_display_alloc();
// The group's rows, for the route listing.
const HttpHandler* http_api_display_routes(size_t* count);

// A brightness query value: "auto" (255) or a whole percentage 0 to 100.
bool http_api_display_parse_brightness(const char* text, uint8_t* value);
