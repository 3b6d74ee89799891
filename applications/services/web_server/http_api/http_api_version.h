// The API version: the check of "X-API-Sem-Ver" on every request and GET /api/version.
#pragma once

#include "http/http.h"
#include "mirt/core/string.h"

// True when the request may go on. Otherwise it has replied 400 (unparsable version) or 405
// ("Incompatible API version").
bool http_api_is_version_allowed(HttpConn* conn, HttpMessage* msg);
// Route "version": GET with nothing after it.
bool http_api_version_on_request(MirtString* sub_path, HttpConn* conn, HttpMessage* msg,
                                 void* context);
