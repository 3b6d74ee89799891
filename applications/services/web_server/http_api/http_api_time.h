// The "time" group: the clock (local time) with the time-zone offset, setting the clock, and
// setting the offset, which the network-time service keeps.
//   GET  /api/time                                 {"timestamp":"2025-03-01T12:00:00+02:00"}
//   POST /api/time/timestamp?timestamp=<date-time>  a trailing "Z" marks UTC
//   POST /api/time/timezone?timezone=<H:M>
#pragma once

// The group's context: its list of sub-routes (free with http_handlers_free_table, walk with
// http_handle_request_in_context).
void* http_api_time_alloc();
