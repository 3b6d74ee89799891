// The "name" group of the API: GET reads the device name, POST sets it from a JSON body
// {"name": "..."}; any other method is 405.
#pragma once

#include <cstddef>

#include "applications/services/web_server/http_handler.h"

void* http_api_name_alloc();
// The group's rows, for the route listing.
const HttpHandler* http_api_name_routes(size_t* count);

// The "name" string of a JSON object body, copied into `name`. False when the body does not parse
// or has no string "name".
bool http_api_name_parse(const char* body, size_t length, MirtString* name);
