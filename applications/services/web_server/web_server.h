// The web server service: the device's HTTP API and static site on port 80 of every interface.
// Every connection, route and reply runs on its one thread ("WebSrv").
#pragma once

#include <cstddef>
#include <cstdint>

#include "http/http.h"

// Thread entry of the service; never returns.
int32_t web_srv_start(void* p);

// The server's connection manager. Other threads use it only for http_mgr_wakeup(), which hands
// bytes to a connection's on_wakeup on the server thread. Null until the service has started.
HttpMgr* web_srv_get_mgr();

typedef void (*ConnectionWsOpenFn)(HttpConn* conn);
typedef void (*ConnectionWsMessageFn)(HttpConn* conn, HttpWsMessage* message);
typedef void (*ConnectionDataFn)(HttpConn* conn, HttpIobuf* recv);
typedef void (*ConnectionCloseFn)(HttpConn* conn);
typedef void (*ConnectionWakeupFn)(HttpConn* conn, const char* data, size_t length);
typedef void (*ConnectionSentFn)(HttpConn* conn);

// What a handler installs to take a connection over (streamed upload, websocket, deferred
// reply). It lives in the connection's user-data area, zeroed at accept; on_close must release
// `context`.
typedef struct {
    union {
        struct {
            ConnectionWsOpenFn on_open;
            ConnectionWsMessageFn on_message;
        } ws;
        struct {
            ConnectionDataFn on_data;
        } raw;
    };
    ConnectionCloseFn on_close;
    ConnectionWakeupFn on_wakeup;
    void* context;
    // Called when the socket took queued bytes: a reply produced piece by piece continues here.
    ConnectionSentFn on_sent;
} ConnectionContext;

static_assert(sizeof(ConnectionContext) <= HTTP_CONN_DATA_SIZE, "connection context too large");

inline ConnectionContext* web_server_connection_context(HttpConn* conn) {
    return reinterpret_cast<ConnectionContext*>(conn->data);
}
