// The input group ("/api/input"): remote keys. POST toggles one key once (press and release);
// a websocket carries key states as JSON ({"ok":1} holds Ok, {"ok":0} lets it go). Each
// websocket keeps its own held keys, and its close releases only those.
#pragma once

#include "applications/services/input/input.h"
#include "applications/services/web_server/http_handler.h"

#define HTTP_INPUT_TAG "HttpInput"
constexpr size_t HTTP_INPUT_KEY_COUNT = 10;

// Where remote keys go: the input service by default (record "input"); tests put a recorder
// here. Runs on the server thread.
typedef void (*HttpApiKeySink)(InputKey key, bool press, bool release);
void http_api_input_set_key_sink(HttpApiKeySink sink);

// The key a name (or the first characters of one, as the POST route takes them) stands for, in
// table order; false when none.
bool http_api_input_key_by_prefix(const char* value, InputKey* key);

bool http_api_input_on_request(MirtString* sub_path, HttpConn* conn, HttpMessage* msg,
                               void* context);
