#include "applications/services/web_server/http_api/http_api_assets.h"

#include "applications/services/storage/storage.h"
#include "applications/services/web_server/http_api/http_api_paths.h"
#include "applications/services/web_server/http_fs.h"
#include "applications/services/web_server/http_reply.h"
#include "applications/services/web_server/http_upload.h"
#include "mirt/core/base.h"
#include "mirt/core/log.h"
#include "mirt/core/memmgr.h"
#include "mirt/core/record.h"

namespace {

// The "app_id" query parameter when it is a valid app id (a bad one could name a parent or
// the whole assets folder).
bool query_app_id(HttpMessage* msg, char* app_id, size_t size) {
    // http_get_var must return more than zero, so a missing or empty value is refused as well as
    // one the id check rejects.
    return http_get_var(msg->query, "app_id", app_id, size) > 0 && http_api_app_id_is_valid(app_id);
}

// Refuses any byte below 0x20, such as tab or newline; bytes from 0x80 up pass because the
// comparison is unsigned.
bool file_name_is_safe(const char* name) {
    for (const char* p = name; *p != '\0'; p++) {
        if ((unsigned char)*p < 0x20) return false;
    }
    return true;
}

// The finishing callback given to http_upload_to_file; arg is the null set in its options, and the
// reply goes out only here.
void upload_closed(HttpConn* conn, void* arg) {
    (void)arg;
    MIRT_LOG_I(HTTP_ASSETS_TAG, "Closing file after upload data");
    http_api_reply_ok(conn);
}

// Runs before the body is read, so each early refusal drains the connection after replying. The
// path is checked whole and the bare name separately: app "a1" with file "x.png" gives
// "/ext/assets/a1/x.png", and either check failing answers 500.
void upload_start(HttpConn* conn, HttpMessage* msg) {
    char app_id[HTTP_API_APP_ID_MAX + 1];
    char file[HTTP_API_FILE_NAME_MAX + 1];
    if (!query_app_id(msg, app_id, sizeof(app_id)) ||
        http_get_var(msg->query, "file", file, sizeof(file)) <= 0) {
        http_api_reply_bad_request(conn);
        http_conn_drain(conn);
        return;
    }
    if (!http_upload_length_known(msg)) {
        http_upload_reply_length_required(conn);
        return;
    }
    MirtString* path = mirt_string_alloc_printf("%s/%s/%s", HTTP_ASSETS_ROOT, app_id, file);
    MIRT_LOG_I(HTTP_ASSETS_TAG, "Upload len = %u path = %s", (unsigned)msg->content_length,
               mirt_string_get_cstr(path));
    if (!http_api_path_is_sane(mirt_string_get_cstr(path)) || !file_name_is_safe(file)) {
        http_api_reply_error(conn, 500, "Failed to open file for writing");
        http_conn_drain(conn);
    } else {
        HttpUploadOptions options = {"Failed to write file chunk", upload_closed, nullptr};
        http_upload_to_file(conn, msg, mirt_string_get_cstr(path), &options);
    }
    mirt_string_free(path);
}

void remove_app_folder(HttpConn* conn, HttpMessage* msg) {
    char app_id[HTTP_API_APP_ID_MAX + 1];
    if (!query_app_id(msg, app_id, sizeof(app_id))) {
        http_api_reply_bad_request(conn);
        return;
    }
    MirtString* path = mirt_string_alloc_printf("%s/%s", HTTP_ASSETS_ROOT, app_id);
    auto* storage = static_cast<Storage*>(mirt_record_open(RECORD_STORAGE));
    // A folder that does not exist is answered 400, like a bad id, because removal is tried only
    // after storage_common_exists succeeds.
    const bool removed = storage_common_exists(storage, mirt_string_get_cstr(path)) &&
                         storage_simply_remove_recursive(storage, mirt_string_get_cstr(path));
    // The storage record and the path are released before the reply is sent.
    mirt_record_close(RECORD_STORAGE);
    mirt_string_free(path);
    if (removed) {
        http_api_reply_ok(conn);
    } else {
        http_api_reply_bad_request(conn);
    }
}

bool upload_on_headers(MirtString*, HttpConn* conn, HttpMessage* msg, void*) {
    upload_start(conn, msg);
    return true;
}

// The POST row's work happens in upload_on_headers, so this request callback declines.
bool upload_on_request(MirtString*, HttpConn*, HttpMessage*, void*) {
    return false;  // the body was taken over at its head
}

bool remove_on_request(MirtString*, HttpConn* conn, HttpMessage* msg, void*) {
    remove_app_folder(conn, msg);
    return true;
}

const HttpHandler HANDLERS_ASSETS[] = {
    // uri, method, type, path, mime types, extra headers, ctx_alloc, ctx_free, on_request,
    // on_headers
    {"upload", "POST", HttpHandlerCustom, nullptr, nullptr, nullptr, nullptr, nullptr,
     upload_on_request, upload_on_headers},
    {"upload", "DELETE", HttpHandlerCustom, nullptr, nullptr, nullptr, nullptr, nullptr,
     remove_on_request, nullptr},
};

}  // namespace

const HttpHandler* http_api_assets_routes(size_t* count) {
    *count = MIRT_ARRAY_SIZE(HANDLERS_ASSETS);
    return HANDLERS_ASSETS;
}

void* http_api_assets_alloc() {
    const HttpFs* fs = http_fs_get();
    // A failed mkd is fine when the stat shows a directory already there, as on any start after
    // the first; only otherwise is a warning logged, and the list is built either way.
    if (!fs->mkd(HTTP_ASSETS_ROOT) &&
        (fs->st(HTTP_ASSETS_ROOT, nullptr, nullptr) & HTTP_FS_DIR) == 0) {
        MIRT_LOG_W(HTTP_ASSETS_TAG, "No folder %s", HTTP_ASSETS_ROOT);
    }
    return http_handlers_list_alloc(HANDLERS_ASSETS, MIRT_ARRAY_SIZE(HANDLERS_ASSETS));
}
