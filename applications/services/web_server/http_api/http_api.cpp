/*
 * Builds and serves the "/api" group: a root context holds the handler list built from the
 * sub-path table together with the stored access settings. Every request head passes the access
 * check, then the version check, and only then reaches the list. The "access" sub-path is answered
 * directly in the request callback rather than through the list. http_api_root_alloc must run
 * before either callback, since both read its context, and http_api_root_free releases what it
 * built. A separate walk, http_api_for_each_route, reports every route's path and method,
 * expanding the groups that expose tables of their own.
 */
#include "applications/services/web_server/http_api/http_api.h"

#include <cstring>

#include "applications/services/web_server/http_api/http_api_access.h"
#include "applications/services/web_server/http_api/http_api_assets.h"
#include "applications/services/web_server/http_api/http_api_audio.h"
#include "applications/services/web_server/http_api/http_api_display.h"
#include "applications/services/web_server/http_api/http_api_input.h"
#include "applications/services/web_server/http_api/http_api_name.h"
#include "applications/services/web_server/http_api/http_api_screen.h"
#include "applications/services/web_server/http_api/http_api_status.h"
#include "applications/services/web_server/http_api/http_api_storage.h"
#include "applications/services/web_server/http_api/http_api_stream.h"
#include "applications/services/web_server/http_api/http_api_time.h"
#include "applications/services/web_server/http_api/http_api_version.h"
#include "applications/services/web_server/http_api/http_api_vesk.h"
#include "applications/services/web_server/http_api/http_api_wifi.h"
#include "applications/services/web_server/http_reply.h"
#include "mirt/core/log.h"
#include "mirt/core/memmgr.h"

namespace {

// Sub-paths after "/api/". The access route is matched before this list. Route groups join
// here as they arrive.
const HttpHandler HANDLERS_API_ROOT[] = {
    // uri, method, type, path, mime types, extra headers, ctx_alloc, ctx_free, on_request,
    // on_headers
    {"version", "GET", HttpHandlerCustom, nullptr, nullptr, nullptr, nullptr, nullptr,
     http_api_version_on_request, nullptr},
    {"audio", "*", HttpHandlerCustom, nullptr, nullptr, nullptr, http_api_audio_alloc,
     http_handlers_list_free, http_handlers_list_on_request, http_handlers_list_on_headers},
    {"status", "GET", HttpHandlerCustom, nullptr, nullptr, nullptr, nullptr, nullptr,
     http_api_status_on_request, nullptr},
    {"wifi", "*", HttpHandlerCustom, nullptr, nullptr, nullptr, http_api_wifi_alloc,
     http_handlers_list_free, http_handlers_list_on_request, http_handlers_list_on_headers},
    {"time", "*", HttpHandlerCustom, nullptr, nullptr, nullptr, http_api_time_alloc,
     http_handlers_list_free, http_handlers_list_on_request, http_handlers_list_on_headers},
    {"assets", "*", HttpHandlerCustom, nullptr, nullptr, nullptr, http_api_assets_alloc,
     http_handlers_list_free, http_handlers_list_on_request, http_handlers_list_on_headers},
    {"storage", "*", HttpHandlerCustom, nullptr, nullptr, nullptr, http_api_storage_alloc,
     http_handlers_list_free, http_handlers_list_on_request, http_handlers_list_on_headers},
    {"input", "*", HttpHandlerCustom, nullptr, nullptr, nullptr, nullptr, nullptr,
     http_api_input_on_request, nullptr},
    {"screen", "*", HttpHandlerCustom, nullptr, nullptr, nullptr, nullptr, nullptr,
     http_api_screen_on_request, nullptr},
    {"screen/ws", "*", HttpHandlerCustom, nullptr, nullptr, nullptr, http_api_stream_alloc,
     http_api_stream_free, http_api_stream_on_request, nullptr},
    {"display", "*", HttpHandlerCustom, nullptr, nullptr, nullptr, http_api_display_alloc,
     http_handlers_list_free, http_handlers_list_on_request, http_handlers_list_on_headers},
    {"vesk", "*", HttpHandlerCustom, nullptr, nullptr, nullptr, http_api_vesk_alloc,
     http_handlers_list_free, http_handlers_list_on_request, http_handlers_list_on_headers},
    {"name", "*", HttpHandlerCustom, nullptr, nullptr, nullptr, http_api_name_alloc,
     http_handlers_list_free, http_handlers_list_on_request, http_handlers_list_on_headers},
};

// Groups that answer through a table of their own.
typedef struct {
    // Sub-path as it appears in the root table, matched against a root row's uri by exact string
    // comparison.
    const char* uri;
    // Returns the group's own row table and writes its row count through the argument.
    const HttpHandler* (*routes)(size_t* count);
} ApiGroupRoutes;

// A root row is expanded only when its uri appears here. A row missing from this list is reported
// as one path with the row's own method, for example "/api/input" with "*".
const ApiGroupRoutes API_GROUP_ROUTES[] = {
    {"assets", http_api_assets_routes},   {"audio", http_api_audio_routes},
    {"time", http_api_time_routes},       {"wifi", http_api_wifi_routes},
    {"storage", http_api_storage_routes}, {"display", http_api_display_routes},
    {"vesk", http_api_vesk_routes},       {"name", http_api_name_routes},
};

}  // namespace

// Each path handed to fn is freed right after fn returns, so fn must copy any path it keeps. The
// access routes and the status-section route are reported by hand because neither table walked
// below lists them.
void http_api_for_each_route(HttpApiRouteFn fn, void* arg) {
    fn("/api/access", "GET", arg);
    fn("/api/access", "POST", arg);
    // The status route also answers each of its sections by name.
    fn("/api/status/{section}", "GET", arg);
    for (const HttpHandler& row : HANDLERS_API_ROOT) {
        // Stays nullptr for rows without a table of their own, such as "version" or "screen/ws",
        // which are then reported once.
        const ApiGroupRoutes* group = nullptr;
        for (const ApiGroupRoutes& g : API_GROUP_ROUTES) {
            if (strcmp(g.uri, row.uri) == 0) group = &g;
        }
        // Built once per root row and reused as the prefix of every sub-row, e.g. "/api/wifi" for
        // the row "wifi".
        MirtString* path = mirt_string_alloc_printf("/api/%s", row.uri);
        if (group == nullptr) {
            fn(mirt_string_get_cstr(path), row.method, arg);
        } else {
            size_t count = 0;
            // Each sub-row is reported with its own method rather than the group's "*"; a sub-row
            // "write" under "storage" becomes "/api/storage/write".
            const HttpHandler* rows = group->routes(&count);
            for (size_t i = 0; i < count; i++) {
                // A row with an empty sub-path answers the group's own path.
                MirtString* sub = rows[i].uri[0] == '\0'
                                      ? mirt_string_alloc_printf("%s", mirt_string_get_cstr(path))
                                      : mirt_string_alloc_printf(
                                            "%s/%s", mirt_string_get_cstr(path), rows[i].uri);
                fn(mirt_string_get_cstr(sub), rows[i].method, arg);
                mirt_string_free(sub);
            }
        }
        mirt_string_free(path);
    }
}

void* http_api_root_alloc() {
    // Zeroed, so access_mode starts as ApiAccessDisabled until the load below sets it.
    auto* ctx = mirt_new_zeroed<ApiRootCtx>();
    http_handlers_add_table(&ctx->handlers, HANDLERS_API_ROOT,
                            sizeof(HANDLERS_API_ROOT) / sizeof(HANDLERS_API_ROOT[0]));
    // Must exist before http_api_access_load, which writes the stored key into it.
    ctx->access_key = mirt_string_alloc();
    http_api_access_load(ctx);
    return ctx;
}

void http_api_root_free(void* context) {
    auto* ctx = static_cast<ApiRootCtx*>(context);
    // Releases exactly what http_api_root_alloc built: the list, the key string and the context
    // itself.
    http_handlers_free(&ctx->handlers);
    mirt_string_free(ctx->access_key);
    mirt_free(ctx);
}

bool http_api_root_on_headers(MirtString* sub_path, HttpConn* conn, HttpMessage* msg,
                              void* context) {
    auto* ctx = static_cast<ApiRootCtx*>(context);
    MIRT_LOG_D(HTTP_API_TAG, "%.*s %.*s", (int)msg->method.len, msg->method.ptr, (int)msg->uri.len,
               msg->uri.ptr);
    // Runs first on every API head, including the access route's own, so changing the access
    // settings needs the same permission as any other route.
    if (!http_api_is_access_allowed(ctx, conn, msg)) {
        http_api_reply_error(conn, 403, "Forbidden");
        // Drains the rest of the request after the 403; returning true keeps the head from
        // reaching the list.
        http_conn_drain(conn);
        return true;
    }
    // Unlike the access branch, no reply is written here; the request is only drained.
    if (!http_api_is_version_allowed(conn, msg)) {
        http_conn_drain(conn);
        return true;
    }
    // Only heads that pass both checks reach the table's own header callbacks.
    return http_handle_headers(sub_path, &ctx->handlers, conn, msg);
}

bool http_api_root_on_request(MirtString* sub_path, HttpConn* conn, HttpMessage* msg,
                              void* context) {
    auto* ctx = static_cast<ApiRootCtx*>(context);
    // Matched by exact sub-path before the list, so "access" needs no table row. For other
    // methods, the access route's false result is returned as is, and the list is not tried.
    if (mirt_string_equal_str(sub_path, "access")) {
        return http_api_access_route(ctx, conn, msg);
    }
    return http_handle_request(sub_path, &ctx->handlers, conn, msg);
}
