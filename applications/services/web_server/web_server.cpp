// The web server service: start, listening through the board's network layer, the poll loop
// and the dispatch of connection events to the route tree.
#include "applications/services/web_server/web_server.h"

#include <atomic>
#include <cstdio>

#include "applications/services/network/network.h"
#include "applications/services/web_server/http_api/http_api.h"
#include "applications/services/web_server/http_reply.h"
#include "applications/services/web_server/web_server_i.h"
#include "mirt/core/check.h"
#include "mirt/core/kernel.h"
#include "mirt/core/log.h"
#include "mirt/core/record.h"
#include "mirt_hal/net.h"

namespace {

// Passed to every http_mgr_poll call in web_srv_start's endless loop, so it bounds how long a
// single poll may wait when no connection has anything to do.
constexpr uint32_t kPollTimeoutMs = 1000;
// Backlog given to mirt_hal_net_listen together with WEB_SERVER_PORT.
constexpr uint8_t kListenBacklog = 128;
// Room for a crowd of clients at once (a browser alone opens six); each costs a socket and its
// buffers, which are released when it closes.
constexpr uint32_t kMaxConnections = 256;
// Capacity of the handle array in web_server_listen; mirt_hal_net_listener_get_handles fills up to
// this many and returns the real count, which goes to http_listen_fds unchanged.
constexpr size_t kMaxListenHandles = 4;
// Given to http_log_set in web_server_init_with; layer_log then receives the library's lines and
// prints their level as a letter and colour.
constexpr int kLayerLogLevel = 2;  // errors and information

// The service's single instance: web_server_init_with and web_server_deinit compare against its
// address, so only this instance publishes or withdraws its manager through g_mgr, and test
// instances leave g_mgr alone.
WebServer srv;
// Atomic because the server thread stores it while other threads load it through web_srv_get_mgr.
std::atomic<HttpMgr*> g_mgr{nullptr};

// Answers every OPTIONS request on /api with status 200, an empty body and the CORS headers,
// ignoring path, message and context.
bool preflight_on_request(MirtString* sub_path, HttpConn* conn, HttpMessage* msg, void* context) {
    (void)sub_path;
    (void)msg;
    (void)context;
    http_reply_bytes(conn, 200, HTTP_CORS_HEADERS, "", 0);
    return true;
}

// Root routes installed by web_server_init; the entry count is taken with sizeof, so adding a row
// needs no other change. The empty-uri row serves GET requests from files under /assets/www/ with
// the CORS headers added.
const HttpHandler HANDLERS_ROOT[] = {
    // uri, method, type, path, mime types, extra headers, ctx_alloc, ctx_free, on_request,
    // on_headers
    {"/api", "*", HttpHandlerCustom, nullptr, nullptr, nullptr, http_api_root_alloc,
     http_api_root_free, http_api_root_on_request, http_api_root_on_headers},
    {"/api", "OPTIONS", HttpHandlerCustom, nullptr, nullptr, nullptr, nullptr, nullptr,
     preflight_on_request, nullptr},
    {"", "GET", HttpHandlerDir, "/assets/www/", nullptr, HTTP_CORS_HEADERS, nullptr, nullptr,
     nullptr, nullptr},
};

// The layer's own lines in the system log.
void layer_log(int level, const char* line, void* context) {
    (void)context;
    // Level 0 or 1 gives "E", 2 gives "I", 3 gives "D" and anything above 3 gives "T"; the colour
    // below follows the same split.
    const char* letter = level <= 1 ? "E" : level == 2 ? "I" : level == 3 ? "D" : "T";
    const char* colour = level <= 1   ? "\033[0;31m"
                         : level == 2 ? "\033[0;32m"
                         : level == 3 ? "\033[0;34m"
                                      : "\033[0;35m";
    // Worst case fits: a 20-digit tick, a space, a 7-byte colour code, "[E]", the 10-byte tag and
    // the 5-byte reset make 46 bytes, under 64.
    char prefix[64];
    snprintf(prefix, sizeof(prefix), "%lu %s[%s][%s] \033[0m", (unsigned long)mirt_get_tick(),
             colour, letter, "Mongoose");
    // Prefix, line and CRLF go out as three separate writes.
    mirt_log_puts(prefix);
    mirt_log_puts(line);
    mirt_log_puts("\r\n");
}

// Accept callback handed to http_listen_fds: it accepts through the board's listener passed as
// accept_ctx and returns the new client handle, or -1 when the accept fails, leaving peer
// untouched.
int accept_device_client(void* accept_ctx, int fd, HttpAddr* peer) {
    MirtHalNetPeer device_peer = {};
    const int client =
        mirt_hal_net_accept(static_cast<MirtHalNetListener*>(accept_ctx), fd, &device_peer);
    if (client < 0) return -1;
    // The 32-bit address holds the first octet in its top byte: 0xC0A80401 becomes 192, 168, 4, 1.
    peer->ip[0] = (uint8_t)(device_peer.address >> 24);
    peer->ip[1] = (uint8_t)(device_peer.address >> 16);
    peer->ip[2] = (uint8_t)(device_peer.address >> 8);
    peer->ip[3] = (uint8_t)device_peer.address;
    peer->port = device_peer.port;
    peer->is_ip6 = false;
    return client;
}

// Copies the URI, held as a pointer and a length, into a new MirtString; the caller owns it, and
// both callers in http_event_handler free it after routing.
MirtString* request_path(const HttpMessage* msg) {
    MirtString* path = mirt_string_alloc();
    mirt_string_reserve(path, msg->uri.len);
    for (size_t i = 0; i < msg->uri.len; i++) mirt_string_push_back(path, msg->uri.ptr[i]);
    return path;
}

}  // namespace

WebServer* web_server_get() {
    return &srv;
}

// Null until web_server_init_with has run for srv, and again after web_server_deinit(&srv).
HttpMgr* web_srv_get_mgr() {
    return g_mgr.load();
}

// fn_data is the WebServer given to http_listen_fds; the ConnectionContext sits in the
// connection's data area, so every callback below reads the slots a handler installed earlier.
void http_event_handler(HttpConn* conn, HttpEvent ev, void* ev_data) {
    auto* server = static_cast<WebServer*>(conn->fn_data);
    ConnectionContext* cc = web_server_connection_context(conn);
    switch (ev) {
        case HttpEvRead: {
            auto* recv = static_cast<HttpIobuf*>(ev_data);
            // ws.on_open and raw.on_data share storage in the union, so on a websocket the slot
            // holds on_open; the is_websocket test keeps it from being called as a data function.
            if (!conn->is_websocket && cc->raw.on_data != nullptr) {
                cc->raw.on_data(conn, recv);
            } else {
                recv->len = 0;  // raw bytes that nobody asked for
            }
            break;
        }
        case HttpEvClose:
            // The handler's on_close is the only place its context gets released.
            if (cc->on_close != nullptr) cc->on_close(conn);
            break;
        // Headers are routed before the body arrives, so a handler can install raw.on_data here
        // and take the body as a stream.
        case HttpEvHttpHdrs: {
            auto* msg = static_cast<HttpMessage*>(ev_data);
            MirtString* path = request_path(msg);
            http_handle_headers(path, &server->handlers, conn, msg);
            mirt_string_free(path);
            break;
        }
        case HttpEvHttpMsg: {
            if (cc->raw.on_data != nullptr) break;  // the body is being streamed
            auto* msg = static_cast<HttpMessage*>(ev_data);
            MirtString* path = request_path(msg);
            // When routing reports no handled request, the connection gets the API's bad-request
            // reply.
            if (!http_handle_request(path, &server->handlers, conn, msg)) {
                http_api_reply_bad_request(conn);
            }
            mirt_string_free(path);
            break;
        }
        case HttpEvWsOpen:
            if (cc->ws.on_open != nullptr) cc->ws.on_open(conn);
            break;
        case HttpEvWsMsg:
        // Data frames and control frames both go to on_message; the handler tells them apart from
        // the message itself.
        case HttpEvWsCtl:
            if (cc->ws.on_message != nullptr) {
                cc->ws.on_message(conn, static_cast<HttpWsMessage*>(ev_data));
            }
            break;
        case HttpEvWrite:
            if (cc->on_sent != nullptr) cc->on_sent(conn);
            break;
        case HttpEvWakeup:
            // The bytes come from http_mgr_wakeup, called by other threads, and are delivered here
            // on the server thread.
            if (cc->on_wakeup != nullptr) {
                auto* data = static_cast<HttpStr*>(ev_data);
                cc->on_wakeup(conn, data->ptr, data->len);
            }
            break;
        default:
            break;
    }
}

// The log hook is installed before the manager is created so the manager's own lines reach
// layer_log; the list head is reset before the table is added, and the manager is published only
// after the routes are in place.
void web_server_init_with(WebServer* server, const HttpHandler* table, size_t count) {
    http_log_set(kLayerLogLevel, layer_log, nullptr);
    server->mgr = http_mgr_init();
    server->handlers.head = nullptr;
    http_handlers_add_table(&server->handlers, table, count);
    if (server == &srv) g_mgr.store(server->mgr);
}

void web_server_init(WebServer* server) {
    web_server_init_with(server, HANDLERS_ROOT, sizeof(HANDLERS_ROOT) / sizeof(HANDLERS_ROOT[0]));
}

// On success both listeners are set; on either failure device_listener is left null, which is the
// state web_server_deinit checks before closing.
bool web_server_listen(WebServer* server) {
    server->device_listener = mirt_hal_net_listen(WEB_SERVER_PORT, kListenBacklog);
    if (server->device_listener == nullptr) {
        MIRT_LOG_E(WEB_SERVER_TAG, "Cannot listen on port %u", (unsigned)WEB_SERVER_PORT);
        return false;
    }
    // count may be below kMaxListenHandles when the board has fewer interfaces.
    int handles[kMaxListenHandles];
    const size_t count =
        mirt_hal_net_listener_get_handles(server->device_listener, handles, kMaxListenHandles);
    HttpListenOpts opts = {};
    opts.max_conns = kMaxConnections;
    server->listener =
        http_listen_fds(server->mgr, handles, count, WEB_SERVER_PORT, accept_device_client,
                        server->device_listener, &opts, http_event_handler, server);
    if (server->listener == nullptr) {
        MIRT_LOG_E(WEB_SERVER_TAG, "Cannot serve port %u", (unsigned)WEB_SERVER_PORT);
        mirt_hal_net_listener_close(server->device_listener);
        server->device_listener = nullptr;
        return false;
    }
    MIRT_LOG_I(WEB_SERVER_TAG, "Listening on port %u", (unsigned)WEB_SERVER_PORT);
    return true;
}

void web_server_deinit(WebServer* server) {
    // g_mgr is cleared before the manager is freed, so web_srv_get_mgr stops returning it before
    // it goes away.
    if (server == &srv) g_mgr.store(nullptr);
    http_mgr_free(server->mgr);
    server->mgr = nullptr;
    server->listener = nullptr;
    if (server->device_listener != nullptr) {
        mirt_hal_net_listener_close(server->device_listener);
        server->device_listener = nullptr;
    }
    http_handlers_free(&server->handlers);
}

// The network layer is bound to this thread before listening; after that every accept, route and
// reply runs inside http_mgr_poll on this thread.
int32_t web_srv_start(void* p) {
    (void)p;
    Network* network = static_cast<Network*>(mirt_record_open(RECORD_NETWORK));
    network_init_current_thread(network);
    web_server_init(&srv);
    web_server_listen(&srv);
    for (;;) http_mgr_poll(srv.mgr, kPollTimeoutMs);
}
