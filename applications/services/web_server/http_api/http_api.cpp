#include "applications/services/web_server/http_api/http_api.h"

#include "applications/services/web_server/http_api/http_api_access.h"
#include "applications/services/web_server/http_api/http_api_audio.h"
#include "applications/services/web_server/http_api/http_api_display.h"
#include "applications/services/web_server/http_api/http_api_name.h"
#include "applications/services/web_server/http_api/http_api_status.h"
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
     http_handlers_free_table, http_handle_request_in_context, nullptr},
    {"status", "GET", HttpHandlerCustom, nullptr, nullptr, nullptr, nullptr, nullptr,
     http_api_status_on_request, nullptr},
    {"wifi", "*", HttpHandlerCustom, nullptr, nullptr, nullptr, http_api_wifi_alloc,
     http_handlers_free_table, http_handle_request_in_context, nullptr},
    {"time", "*", HttpHandlerCustom, nullptr, nullptr, nullptr, http_api_time_alloc,
     http_handlers_free_table, http_handle_request_in_context, nullptr},
    {"display", "*", HttpHandlerCustom, nullptr, nullptr, nullptr, http_api_display_alloc,
     http_handlers_free_table, http_handle_request_in_context, nullptr},
    {"vesk", "*", HttpHandlerCustom, nullptr, nullptr, nullptr, http_api_vesk_alloc,
     http_handlers_free_table, http_handle_request_in_context, nullptr},
    {"name", "*", HttpHandlerCustom, nullptr, nullptr, nullptr, http_api_name_alloc,
     http_handlers_free_table, http_handle_request_in_context, nullptr},
};

}  // namespace

void* http_api_root_alloc() {
    auto* ctx = mirt_new_zeroed<ApiRootCtx>();
    http_handlers_add_table(&ctx->handlers, HANDLERS_API_ROOT,
                            sizeof(HANDLERS_API_ROOT) / sizeof(HANDLERS_API_ROOT[0]));
    ctx->access_key = mirt_string_alloc();
    http_api_access_load(ctx);
    return ctx;
}

void http_api_root_free(void* context) {
    auto* ctx = static_cast<ApiRootCtx*>(context);
    http_handlers_free(&ctx->handlers);
    mirt_string_free(ctx->access_key);
    mirt_free(ctx);
}

bool http_api_root_on_headers(MirtString* sub_path, HttpConn* conn, HttpMessage* msg,
                              void* context) {
    auto* ctx = static_cast<ApiRootCtx*>(context);
    MIRT_LOG_D(HTTP_API_TAG, "%.*s %.*s", (int)msg->method.len, msg->method.ptr, (int)msg->uri.len,
               msg->uri.ptr);
    if (!http_api_is_access_allowed(ctx, conn, msg)) {
        http_api_reply_error(conn, 403, "Forbidden");
        http_conn_drain(conn);
        return true;
    }
    if (!http_api_is_version_allowed(conn, msg)) {
        http_conn_drain(conn);
        return true;
    }
    return http_handle_headers(sub_path, &ctx->handlers, conn, msg);
}

bool http_api_root_on_request(MirtString* sub_path, HttpConn* conn, HttpMessage* msg,
                              void* context) {
    auto* ctx = static_cast<ApiRootCtx*>(context);
    if (mirt_string_equal_str(sub_path, "access")) {
        return http_api_access_route(ctx, conn, msg);
    }
    return http_handle_request(sub_path, &ctx->handlers, conn, msg);
}
