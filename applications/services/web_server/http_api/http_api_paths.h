// Checks of the names that clients send to the storage and assets routes: card paths, app ids,
// and JSON escaping of names that go back out in replies.
#pragma once

#include <cstddef>

#include "mirt/core/string.h"

constexpr size_t HTTP_API_PATH_MAX = 63;
constexpr size_t HTTP_API_APP_ID_MAX = 31;
constexpr size_t HTTP_API_FILE_NAME_MAX = 31;

// No component is ".." (it does not begin with "..", and no "/" or "\" is followed by "..").
bool http_api_path_is_sane(const char* path);
// A storage path from a query: one trailing "/" removed, then it must be "/ext" or lie below it
// ("/ext/..."), be sane, and hold no backslash or control byte. The result goes to `out`.
bool http_api_storage_path(const char* value, MirtString* out);
// "/ext" itself, the root of the card.
bool http_api_storage_path_is_root(const MirtString* path);
// 1 to 31 characters of letters, digits, "_", "-" and "."; not "." or "..", never a "/".
bool http_api_app_id_is_valid(const char* app_id);
// Appends `text` as the inside of a JSON string: quote, backslash and control bytes escaped.
void http_api_json_escape_cat(MirtString* out, const char* text);
