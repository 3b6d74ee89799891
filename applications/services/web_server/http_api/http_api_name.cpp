/*
 * Handlers for the device name route. GET reads the name from the device-name record and answers
 * {"name": ...}; POST parses a JSON body and passes the name to the record's setter. Both build
 * their JSON replies through reply_string_member, which escapes the text with cJSON and falls back
 * to a 500 when building or printing fails. Each handler refuses a non-empty sub path by returning
 * false. The record is opened only around the single call that needs it.
 */
#include "applications/services/web_server/http_api/http_api_name.h"

#include <cjson/cJSON.h>

#include "applications/services/device_name/device_name.h"
#include "applications/services/web_server/http_reply.h"
#include "mirt/core/base.h"
#include "mirt/core/record.h"

namespace {

// `status` and {"<key>":<text as a JSON string>}: the name and the service's error texts may
// hold any character, so they are always escaped.
void reply_string_member(HttpConn* conn, int status, const char* key, const char* text) {
    cJSON* object = cJSON_CreateObject();
    char* printed = nullptr;
    if (object != nullptr && cJSON_AddStringToObject(object, key, text) != nullptr) {
        printed = cJSON_PrintUnformatted(object);
    }
    // printed stays null when the object or its member could not be created, so any cJSON failure
    // ends in a 500 rather than a partial body.
    if (printed != nullptr) {
        http_reply(conn, status, HTTP_API_HEADERS, "%s\n", printed);
    } else {
        http_api_reply_error(conn, 500, "Internal Server Error");
    }
    cJSON_free(printed);
    cJSON_Delete(object);
}

bool get_name(MirtString* sub_path, HttpConn* conn, HttpMessage* msg, void* context) {
    (void)msg;
    (void)context;
    if (!mirt_string_empty(sub_path)) return false;
    MirtString* name = mirt_string_alloc();
    device_name_get(static_cast<DeviceName*>(mirt_record_open(RECORD_DEVICE_NAME)), name);
    mirt_record_close(RECORD_DEVICE_NAME);
    reply_string_member(conn, 200, "name", mirt_string_get_cstr(name));
    mirt_string_free(name);
    return true;
}

bool post_name(MirtString* sub_path, HttpConn* conn, HttpMessage* msg, void* context) {
    (void)context;
    if (!mirt_string_empty(sub_path)) return false;
    MirtString* name = mirt_string_alloc();
    // A body that does not parse, is not an object, or has no string "name" gets a bare 400. A
    // name the service refuses gets a 400 that carries the service's own error text.
    if (!http_api_name_parse(msg->body.ptr, msg->body.len, name)) {
        http_api_reply_bad_request(conn);
        mirt_string_free(name);
        return true;
    }
    MirtString* error = mirt_string_alloc();
    auto* names = static_cast<DeviceName*>(mirt_record_open(RECORD_DEVICE_NAME));
    const bool stored = device_name_set(names, mirt_string_get_cstr(name), error);
    // The record is closed before any reply is written.
    mirt_record_close(RECORD_DEVICE_NAME);
    if (stored) {
        http_api_reply_ok(conn);
    } else {
        reply_string_member(conn, 400, "error", mirt_string_get_cstr(error));
    }
    mirt_string_free(error);
    mirt_string_free(name);
    return true;
}

bool other_method(MirtString* sub_path, HttpConn* conn, HttpMessage* msg, void* context) {
    (void)msg;
    (void)context;
    if (!mirt_string_empty(sub_path)) return false;
    http_api_reply_error(conn, 405, "Method Not Allowed");
    return true;
}

// The same table is used for dispatch (http_api_name_alloc) and for the route listing
// (http_api_name_routes). The "*" row's handler answers 405.
const HttpHandler HANDLERS_NAME[] = {
    {"", "GET", HttpHandlerCustom, nullptr, nullptr, nullptr, nullptr, nullptr, get_name, nullptr},
    {"", "POST", HttpHandlerCustom, nullptr, nullptr, nullptr, nullptr, nullptr, post_name,
     nullptr},
    {"", "*", HttpHandlerCustom, nullptr, nullptr, nullptr, nullptr, nullptr, other_method,
     nullptr},
};

}  // namespace

const HttpHandler* http_api_name_routes(size_t* count) {
    *count = MIRT_ARRAY_SIZE(HANDLERS_NAME);
    return HANDLERS_NAME;
}

void* http_api_name_alloc() {
    return http_handlers_list_alloc(HANDLERS_NAME, MIRT_ARRAY_SIZE(HANDLERS_NAME));
}

bool http_api_name_parse(const char* body, size_t length, MirtString* name) {
    cJSON* root = cJSON_ParseWithLength(body, length);
    const cJSON* item =
        cJSON_IsObject(root) ? cJSON_GetObjectItemCaseSensitive(root, "name") : nullptr;
    // An empty string is accepted, but a number, null or object under "name" is not. When parsing
    // fails, cJSON_IsObject(null) is false, so item stays null and the null root is still passed
    // to cJSON_Delete.
    const bool found = cJSON_IsString(item) && item->valuestring != nullptr;
    if (found) mirt_string_set_str(name, item->valuestring);
    cJSON_Delete(root);
    return found;
}
