/*
 * Serves the storage routes listed in HANDLERS_STORAGE. Read, remove, mkdir and list take a "path"
 * query parameter checked by query_path; status reports the "/ext" filesystem. Write works at the
 * headers stage and hands the body to the upload helper, so its on_request declines. A listing is
 * sent as a chunked reply: a ListCtx kept in the connection's context is resumed by the on_sent
 * callback until the folder runs out or the connection closes, and either way list_end frees it.
 */
#include "applications/services/web_server/http_api/http_api_storage.h"

#include <cstring>

#include "applications/services/storage/storage.h"
#include "applications/services/web_server/http_api/http_api_paths.h"
#include "applications/services/web_server/http_fs.h"
#include "applications/services/web_server/http_reply.h"
#include "applications/services/web_server/http_upload.h"
#include "applications/services/web_server/web_server.h"
#include "mirt/core/base.h"
#include "mirt/core/log.h"
#include "mirt/core/memmgr.h"
#include "mirt/core/record.h"

namespace {

// A listing in progress: the folder and how many entries have gone out. The folder is opened
// anew for each batch and closed before the batch ends: a handle held across events would make
// a second listing of the same folder wait on this thread for a close that could never come.
typedef struct {
    // Owned copy of the folder path, freed by list_end.
    MirtString* path;
    // Entries already written; a reopened folder skips this many before writing more, and 0 marks
    // that the next entry is the first.
    size_t sent;
} ListCtx;

// Entries are written while less than this is waiting for the socket, at most a batch a time.
constexpr size_t kListBacklog = 8192;
// Caps how many entries one opening of the folder may write.
constexpr size_t kListBatch = 64;
// Size of the name buffer handed to storage_dir_read.
constexpr uint16_t kEntryNameSize = 64;

// The "path" query parameter as a card path; replies 400 and returns null when it is missing
// or not a path on the card.
MirtString* query_path(HttpConn* conn, HttpMessage* msg) {
    // One byte more than the longest allowed path, for the terminator; a negative result from
    // http_get_var counts as missing.
    char value[HTTP_API_PATH_MAX + 1];
    MirtString* path = mirt_string_alloc();
    if (http_get_var(msg->query, "path", value, sizeof(value)) < 0 ||
        !http_api_storage_path(value, path)) {
        mirt_string_free(path);
        http_api_reply_bad_request(conn);
        return nullptr;
    }
    return path;
}

// Runs when the upload completes and answers the client with ok; `arg` is the null set in the
// options.
void upload_closed(HttpConn* conn, void* arg) {
    (void)arg;
    MIRT_LOG_I(HTTP_STORAGE_TAG, "Closing file after write data");
    http_api_reply_ok(conn);
}

// Every branch returns true, so the request always counts as handled here. A bad path or the card
// root is answered with 400 and the connection is drained so the body that follows is discarded.
bool write_on_headers(MirtString*, HttpConn* conn, HttpMessage* msg, void*) {
    MirtString* path = query_path(conn, msg);
    if (path == nullptr) {
        http_conn_drain(conn);
        return true;
    }
    if (http_api_storage_path_is_root(path)) {
        http_api_reply_bad_request(conn);
        http_conn_drain(conn);
    } else if (!http_upload_length_known(msg)) {
        http_upload_reply_length_required(conn);
    } else {
        MIRT_LOG_I(HTTP_STORAGE_TAG, "Write len = %u path = %s", (unsigned)msg->content_length,
                   mirt_string_get_cstr(path));
        // Fields in order: the message used when a chunk fails, the completion callback and its
        // argument.
        HttpUploadOptions options = {"Failed to write file chunk", upload_closed, nullptr};
        http_upload_to_file(conn, msg, mirt_string_get_cstr(path), &options);
    }
    mirt_string_free(path);
    return true;
}

bool write_on_request(MirtString*, HttpConn*, HttpMessage*, void*) {
    return false;  // the body was taken over at its head
}

// Frees the listing and zeroes the connection context so on_sent and on_close no longer point at
// it; reached once, from completion or from close.
void list_end(HttpConn* conn, ListCtx* list) {
    mirt_string_free(list->path);
    mirt_free(list);
    memset(web_server_connection_context(conn), 0, sizeof(ConnectionContext));
}

// Appends one entry to `piece`.
void list_entry(MirtString* piece, bool first, const char* name, const FileInfo* info) {
    // The comma test uses the total count sent, so only the very first entry of the whole listing
    // goes without one, whichever batch it falls in.
    if (!first) mirt_string_push_back(piece, ',');
    const bool dir = file_info_is_dir(info);
    mirt_string_cat_str(piece,
                        dir ? "{\"type\":\"dir\",\"name\":\"" : "{\"type\":\"file\",\"name\":\"");
    http_api_json_escape_cat(piece, name);
    if (dir) {
        mirt_string_cat_str(piece, "\"}");
    } else {
        // Only files carry a size.
        mirt_string_cat_printf(piece, "\",\"size\":%lu}", (unsigned long)info->size);
    }
}

// Writes the next batch of entries; `done` once the folder has no more (or cannot be opened).
void list_batch(HttpConn* conn, ListCtx* list, bool* done) {
    // The folder is reopened for every batch. The skip loop reads `sent` entries with no buffers
    // to reach the point where the last batch stopped: after 64 entries, the next batch reads and
    // drops 64, then writes entries 65 to 128.
    auto* storage = static_cast<Storage*>(mirt_record_open(RECORD_STORAGE));
    File* dir = storage_file_alloc(storage);
    const bool opened = storage_dir_open(dir, mirt_string_get_cstr(list->path));
    char name[kEntryNameSize];
    FileInfo info = {};
    *done = !opened;
    for (size_t i = 0; opened && i < list->sent && !*done; i++) {
        *done = !storage_dir_read(dir, nullptr, nullptr, 0);
    }
    MirtString* piece = mirt_string_alloc();
    for (size_t n = 0; opened && !*done && n < kListBatch; n++) {
        if (!storage_dir_read(dir, &info, name, sizeof(name))) {
            *done = true;
            break;
        }
        list_entry(piece, list->sent == 0, name, &info);
        list->sent++;
    }
    // The folder and the storage record are released before the socket is written.
    storage_file_free(dir);
    mirt_record_close(RECORD_STORAGE);
    // Nothing is written when the batch is empty, because a zero-length chunk would end the
    // chunked body.
    if (!mirt_string_empty(piece)) {
        http_write_chunk(conn, mirt_string_get_cstr(piece), mirt_string_size(piece));
    }
    mirt_string_free(piece);
}

void list_continue(HttpConn* conn) {
    auto* list = static_cast<ListCtx*>(web_server_connection_context(conn)->context);
    bool done = false;
    while (!done && http_send_backlog(conn) < kListBacklog) list_batch(conn, list, &done);
    if (!done) return;
    http_printf_chunk(conn, "]}\n");
    // The empty chunk ends the chunked reply.
    http_write_chunk(conn, "", 0);
    list_end(conn, list);
}

// A connection closed mid-listing still frees the listing through here.
void list_closed(HttpConn* conn) {
    list_end(conn, static_cast<ListCtx*>(web_server_connection_context(conn)->context));
}

// The folder is confirmed before any reply starts, so a bad path can still get a plain 400.
void route_list(HttpConn* conn, const MirtString* path) {
    auto* storage = static_cast<Storage*>(mirt_record_open(RECORD_STORAGE));
    const bool is_dir = storage_dir_exists(storage, mirt_string_get_cstr(path));
    mirt_record_close(RECORD_STORAGE);
    if (!is_dir) {
        http_api_reply_bad_request(conn);
        return;
    }
    auto* list = mirt_new_zeroed<ListCtx>();
    list->path = mirt_string_alloc_set(path);
    ConnectionContext* cc = web_server_connection_context(conn);
    cc->on_sent = list_continue;
    cc->on_close = list_closed;
    cc->context = list;
    http_reply_chunked_begin(conn, 200, HTTP_API_HEADERS);
    http_printf_chunk(conn, "{\"list\":[");
    // The first batches go out at once; the rest are driven by on_sent.
    list_continue(conn);
}

void route_read(HttpConn* conn, HttpMessage* msg, const MirtString* path) {
    const HttpFs* fs = http_fs_get();
    const char* cpath = mirt_string_get_cstr(path);
    // A result of 0 is taken as no such entry; directories are refused as well.
    const int flags = fs->st(cpath, nullptr, nullptr);
    if (flags == 0 || (flags & HTTP_FS_DIR)) {
        http_api_reply_bad_request(conn);
        return;
    }
    // The file name goes into a quoted header value: quotes become "_" (control bytes never
    // pass the path check).
    MirtString* name = mirt_string_alloc_set_str(strrchr(cpath, '/') + 1);
    for (size_t i = 0; i < mirt_string_size(name); i++) {
        if (mirt_string_get_char(name, i) == '"') mirt_string_set_char(name, i, '_');
    }
    MirtString* headers = mirt_string_alloc_printf(
        HTTP_CORS_HEADERS "Content-Disposition: attachment; filename=\"%s\"\r\n",
        mirt_string_get_cstr(name));
    // Every file goes out as an octet stream: override the type of its own extension.
    const char* dot = strrchr(mirt_string_get_cstr(name), '.');
    MirtString* mime =
        mirt_string_alloc_printf("%s=application/octet-stream", dot != nullptr ? dot + 1 : "");
    HttpServeOpts opts = {};
    opts.extra_headers = mirt_string_get_cstr(headers);
    opts.mime_types = mirt_string_get_cstr(mime);
    opts.fs = fs;
    // The options point into `headers` and `mime`, so those strings are freed only after
    // http_serve_file returns.
    http_serve_file(conn, msg, cpath, &opts);
    mirt_string_free(mime);
    mirt_string_free(headers);
    mirt_string_free(name);
}

void route_status(HttpConn* conn) {
    auto* storage = static_cast<Storage*>(mirt_record_open(RECORD_STORAGE));
    uint64_t total = 0;
    uint64_t free_bytes = 0;
    // Used bytes are derived as total minus free; any error becomes a 400.
    const FS_Error error = storage_common_fs_info(storage, "/ext", &total, &free_bytes, nullptr);
    mirt_record_close(RECORD_STORAGE);
    if (error != FSE_OK) {
        http_api_reply_bad_request(conn);
        return;
    }
    http_api_reply_object(conn, 200, "\"used_bytes\":%llu,\"free_bytes\":%llu,\"total_bytes\":%llu",
                          (unsigned long long)(total - free_bytes), (unsigned long long)free_bytes,
                          (unsigned long long)total);
}

void route_remove(HttpConn* conn, const MirtString* path) {
    // The card's root is never removed.
    if (http_api_storage_path_is_root(path)) {
        http_api_reply_bad_request(conn);
        return;
    }
    auto* storage = static_cast<Storage*>(mirt_record_open(RECORD_STORAGE));
    const char* cpath = mirt_string_get_cstr(path);
    // The path is checked for existence first, so a missing path is answered with 400 and no
    // remove is attempted.
    const bool removed =
        storage_common_exists(storage, cpath) && storage_simply_remove_recursive(storage, cpath);
    mirt_record_close(RECORD_STORAGE);
    if (removed) {
        http_api_reply_ok(conn);
    } else {
        http_api_reply_bad_request(conn);
    }
}

void route_mkdir(HttpConn* conn, const MirtString* path) {
    // The directory is created through the web server's file layer rather than the storage record.
    if (http_fs_get()->mkd(mirt_string_get_cstr(path))) {
        http_api_reply_ok(conn);
    } else {
        http_api_reply_bad_request(conn);
    }
}

// Selects the branch run_route takes.
typedef enum { RouteRead, RouteRemove, RouteMkdir, RouteList, RouteStatus } StorageRoute;

// Always returns true. Status needs no path; for the others a failed query_path has already sent
// 400. The path is freed after the route, so route_list keeps its own copy for the listing.
bool run_route(StorageRoute route, HttpConn* conn, HttpMessage* msg) {
    if (route == RouteStatus) {
        route_status(conn);
        return true;
    }
    MirtString* path = query_path(conn, msg);
    if (path == nullptr) return true;
    switch (route) {
        case RouteRead:
            route_read(conn, msg, path);
            break;
        case RouteRemove:
            route_remove(conn, path);
            break;
        case RouteMkdir:
            route_mkdir(conn, path);
            break;
        case RouteList:
            route_list(conn, path);
            break;
        // Never reached, since status returns above; it is listed only so the switch covers the
        // whole enum.
        case RouteStatus:
            break;
    }
    mirt_string_free(path);
    return true;
}

bool read_on_request(MirtString*, HttpConn* conn, HttpMessage* msg, void*) {
    return run_route(RouteRead, conn, msg);
}
bool remove_on_request(MirtString*, HttpConn* conn, HttpMessage* msg, void*) {
    return run_route(RouteRemove, conn, msg);
}
bool mkdir_on_request(MirtString*, HttpConn* conn, HttpMessage* msg, void*) {
    return run_route(RouteMkdir, conn, msg);
}
bool list_on_request(MirtString*, HttpConn* conn, HttpMessage* msg, void*) {
    return run_route(RouteList, conn, msg);
}
bool status_on_request(MirtString*, HttpConn* conn, HttpMessage* msg, void*) {
    return run_route(RouteStatus, conn, msg);
}

// Only write has an on_headers callback; every row is custom and uses neither a file path nor
// context callbacks.
const HttpHandler HANDLERS_STORAGE[] = {
    // uri, method, type, path, mime types, extra headers, ctx_alloc, ctx_free, on_request,
    // on_headers
    {"write", "POST", HttpHandlerCustom, nullptr, nullptr, nullptr, nullptr, nullptr,
     write_on_request, write_on_headers},
    {"read", "GET", HttpHandlerCustom, nullptr, nullptr, nullptr, nullptr, nullptr, read_on_request,
     nullptr},
    {"remove", "DELETE", HttpHandlerCustom, nullptr, nullptr, nullptr, nullptr, nullptr,
     remove_on_request, nullptr},
    {"mkdir", "POST", HttpHandlerCustom, nullptr, nullptr, nullptr, nullptr, nullptr,
     mkdir_on_request, nullptr},
    {"list", "GET", HttpHandlerCustom, nullptr, nullptr, nullptr, nullptr, nullptr, list_on_request,
     nullptr},
    {"status", "GET", HttpHandlerCustom, nullptr, nullptr, nullptr, nullptr, nullptr,
     status_on_request, nullptr},
};

}  // namespace

// Hands out the table itself together with its length.
const HttpHandler* http_api_storage_routes(size_t* count) {
    *count = MIRT_ARRAY_SIZE(HANDLERS_STORAGE);
    return HANDLERS_STORAGE;
}

// Builds the group's handler list from the same table.
void* http_api_storage_alloc() {
    return http_handlers_list_alloc(HANDLERS_STORAGE, MIRT_ARRAY_SIZE(HANDLERS_STORAGE));
}
