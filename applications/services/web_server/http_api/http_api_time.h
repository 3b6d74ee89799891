// The "time" group: the clock (local time) with the time-zone offset, setting the clock, and
// setting the offset, which the network-time service keeps.
//   GET  /api/time                                 {"timestamp":"2025-03-01T12:00:00+02:00"}
//   POST /api/time/timestamp?timestamp=<date-time>  a trailing "Z" marks UTC
//   POST /api/time/timezone?timezone=<H:M>
#pragma once

#include "applications/services/web_server/http_handler.h"

// The group's context: its list of sub-routes (free with http_handlers_list_free, walk with
// http_handlers_list_on_request).
void* http_api_time_alloc();
// The group's rows, for the route listing.
const HttpHandler* http_api_time_routes(size_t* count);
