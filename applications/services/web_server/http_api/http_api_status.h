// Route "status" (GET): the device's status document, or one of its sections.
//   GET /api/status          {"system":{...},"power":{...},"ble":{...}}
//   GET /api/status/<name>   that section's object
#pragma once

#include <cstddef>
#include <cstdint>

#include "http/http.h"
#include "mirt/core/string.h"

bool http_api_status_on_request(MirtString* sub_path, HttpConn* conn, HttpMessage* msg,
                                void* context);

// "DDd HHh MMm SSs" for `seconds` of uptime into `out`.
void http_api_status_format_uptime(uint32_t seconds, MirtString* out);
