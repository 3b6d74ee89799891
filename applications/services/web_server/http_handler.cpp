// Handler lists and the dispatch walk over them.
#include "applications/services/web_server/http_handler.h"

#include <cstring>

#include "applications/services/web_server/http_fs.h"
#include "http/http_serve.h"
#include "mirt/core/check.h"
#include "mirt/core/memmgr.h"

// Checks the row before it enters the list. Every row needs a uri and a method, a custom row needs
// on_request, and a file or dir row needs a storage path. Any failure is a mirt_check crash.
void http_handler_add(HttpHandlersList* list, const HttpHandler* handler) {
    mirt_check(list != nullptr && handler != nullptr && handler->uri != nullptr &&
               handler->method != nullptr);
    if (handler->type == HttpHandlerCustom) {
        mirt_check(handler->on_request != nullptr);
    } else {
        mirt_check(handler->type == HttpHandlerFile || handler->type == HttpHandlerDir);
        mirt_check(handler->path != nullptr);
    }
    // The instance is zeroed, so context stays null for a non-custom row or a row without
    // ctx_alloc, and http_handlers_free then skips ctx_free for it.
    auto* instance = mirt_new_zeroed<HttpHandlerInstance>();
    instance->handler = handler;
    if (handler->type == HttpHandlerCustom && handler->ctx_alloc != nullptr) {
        instance->context = handler->ctx_alloc();
    }
    // Pushing at the head means the row added most recently is tried first by both dispatchers.
    instance->next = list->head;
    list->head = instance;
}

void http_handlers_add_table(HttpHandlersList* list, const HttpHandler* table, size_t count) {
    // Walks the table backwards because each add pushes at the head. For rows A, B, C it adds C,
    // then B, then A, which leaves the list as A, B, C.
    for (size_t i = count; i > 0; i--) http_handler_add(list, &table[i - 1]);
}

HttpHandlersList* http_handlers_alloc_table(const HttpHandler* table, size_t count) {
    auto* list = mirt_new_zeroed<HttpHandlersList>();
    http_handlers_add_table(list, table, count);
    return list;
}

// Has the HttpHandlerCtxFree shape so a route-group row can release its sub-list: first the
// instances and their contexts, then the list struct itself.
void http_handlers_free_table(void* list) {
    http_handlers_free(static_cast<HttpHandlersList*>(list));
    mirt_free(list);
}

// Has the HttpHandlerCallback shape, with the context being the sub-route list. The sub_path this
// row received becomes the path that the nested walk matches against.
bool http_handle_request_in_context(MirtString* sub_path, HttpConn* conn, HttpMessage* msg,
                                    void* list) {
    return http_handle_request(sub_path, static_cast<HttpHandlersList*>(list), conn, msg);
}

void http_handlers_free(HttpHandlersList* list) {
    HttpHandlerInstance* instance = list->head;
    // next is read before the node is freed, since a freed node can no longer be followed. head is
    // reset at the end so the list is left empty and usable.
    while (instance != nullptr) {
        HttpHandlerInstance* next = instance->next;
        if (instance->context != nullptr && instance->handler->ctx_free != nullptr) {
            instance->handler->ctx_free(instance->context);
        }
        mirt_free(instance);
        instance = next;
    }
    list->head = nullptr;
}

namespace {

bool row_matches(const HttpHandler* row, const MirtString* path, const HttpMessage* msg) {
    // A plain prefix test, so uri "/api" also matches "/apix". The method goes through http_match
    // against the row's glob.
    return mirt_string_start_with_str(path, row->uri) && http_match(msg->method, row->method);
}

// The path without the row's prefix and one leading "/".
MirtString* sub_path_of(const MirtString* path, const HttpHandler* row) {
    MirtString* sub = mirt_string_alloc_set(path);
    // Drops as many leading characters as the uri has. With uri "/api" and path "/api/files" this
    // leaves "/files", and the slash check then gives "files".
    mirt_string_right(sub, strlen(row->uri));
    if (!mirt_string_empty(sub) && mirt_string_get_char(sub, 0) == '/') {
        mirt_string_right(sub, 1);
    }
    return sub;
}

void serve_from_storage(const HttpHandler* row, HttpConn* conn, HttpMessage* msg) {
    HttpServeOpts opts = {};
    // A dir row uses row->path as the root to serve under. A file row also passes row->path as the
    // one file to send.
    opts.root_dir = row->path;
    opts.extra_headers = row->extra_headers;
    opts.mime_types = row->mime_types_custom;
    opts.fs = http_fs_get();
    if (row->type == HttpHandlerFile) {
        http_serve_file(conn, msg, row->path, &opts);
    } else {
        http_serve_dir(conn, msg, &opts);
    }
}

}  // namespace

bool http_handle_request(const MirtString* path, HttpHandlersList* list, HttpConn* conn,
                         HttpMessage* msg) {
    mirt_check(path != nullptr && list != nullptr && conn != nullptr && msg != nullptr);
    // The first matching file or dir row ends the walk with true whatever it sent. A custom row
    // can decline by returning false, and the walk then goes on to later rows.
    for (HttpHandlerInstance* it = list->head; it != nullptr; it = it->next) {
        const HttpHandler* row = it->handler;
        if (!row_matches(row, path, msg)) continue;
        if (row->type != HttpHandlerCustom) {
            serve_from_storage(row, conn, msg);
            return true;
        }
        // Each custom call gets its own copy of the sub-path, which is freed right after the call,
        // so the callback must not keep it.
        MirtString* sub = sub_path_of(path, row);
        const bool handled = row->on_request(sub, conn, msg, it->context);
        mirt_string_free(sub);
        if (handled) return true;
    }
    return false;
}

bool http_handle_headers(const MirtString* path, HttpHandlersList* list, HttpConn* conn,
                         HttpMessage* msg) {
    mirt_check(path != nullptr && list != nullptr && conn != nullptr && msg != nullptr);
    for (HttpHandlerInstance* it = list->head; it != nullptr; it = it->next) {
        const HttpHandler* row = it->handler;
        // Only custom rows with on_headers take part here. File and dir rows answer only once the
        // whole request has arrived.
        if (row->type != HttpHandlerCustom || row->on_headers == nullptr) continue;
        if (!row_matches(row, path, msg)) continue;
        MirtString* sub = sub_path_of(path, row);
        const bool handled = row->on_headers(sub, conn, msg, it->context);
        mirt_string_free(sub);
        if (handled) return true;
    }
    return false;
}
