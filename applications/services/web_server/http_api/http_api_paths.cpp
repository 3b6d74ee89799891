/*
 * Validates names that clients send to the storage and asset routes, and escapes names that are
 * echoed back inside JSON strings. Storage paths are normalised and then checked in this order:
 * trailing slash, the /ext root, byte classes, and finally the ".." components via
 * http_api_path_is_sane.
 */
#include "applications/services/web_server/http_api/http_api_paths.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kCardRoot = "/ext";

bool is_app_id_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.';
}

}  // namespace

bool http_api_path_is_sane(const char* path) {
    // Any component that starts with ".." is refused, not only ".." itself: "/ext/..x" fails just
    // like "/ext/../x".
    if (strncmp(path, "..", 2) == 0) return false;
    for (const char* p = path; *p != '\0'; p++) {
        if ((*p == '/' || *p == '\\') && strncmp(p + 1, "..", 2) == 0) return false;
    }
    return true;
}

bool http_api_storage_path(const char* value, MirtString* out) {
    mirt_string_set_str(out, value);
    const size_t len = mirt_string_size(out);
    // Only one slash is removed, so "/ext/" becomes the root "/ext". `out` keeps the value even
    // when false is returned.
    if (len > 0 && mirt_string_get_char(out, len - 1) == '/') mirt_string_left(out, len - 1);
    if (!mirt_string_start_with_str(out, kCardRoot)) return false;
    const size_t root_len = strlen(kCardRoot);
    // Refuses names that merely share the prefix: "/external" has 'e' at index 4 and fails, while
    // "/ext" and "/ext/a" pass.
    if (mirt_string_size(out) > root_len && mirt_string_get_char(out, root_len) != '/') {
        return false;
    }
    const char* path = mirt_string_get_cstr(out);
    for (const char* p = path; *p != '\0'; p++) {
        if ((unsigned char)*p < 0x20 || *p == '\\') return false;
    }
    return http_api_path_is_sane(path);
}

bool http_api_storage_path_is_root(const MirtString* path) {
    return mirt_string_equal_str(path, kCardRoot);
}

bool http_api_app_id_is_valid(const char* app_id) {
    const size_t len = strlen(app_id);
    if (len == 0 || len > HTTP_API_APP_ID_MAX) return false;
    // Needed because "." is an allowed character, so these two names would otherwise pass the loop
    // below.
    if (strcmp(app_id, ".") == 0 || strcmp(app_id, "..") == 0) return false;
    for (size_t i = 0; i < len; i++) {
        if (!is_app_id_char(app_id[i])) return false;
    }
    return true;
}

void http_api_json_escape_cat(MirtString* out, const char* text) {
    for (const char* p = text; *p != '\0'; p++) {
        const unsigned char c = (unsigned char)*p;
        if (c == '"' || c == '\\') {
            mirt_string_push_back(out, '\\');
            mirt_string_push_back(out, (char)c);
        } else if (c < 0x20) {
            char escaped[8];
            snprintf(escaped, sizeof(escaped), "\\u%04x", c);
            mirt_string_cat_str(out, escaped);
        } else {
            mirt_string_push_back(out, (char)c);
        }
    }
}
