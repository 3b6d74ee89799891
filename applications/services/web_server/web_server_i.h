// Inside the web server: its one instance, the steps of its start and the event dispatch, split
// so that tests can run the service on a thread of their own and stop it again.
#pragma once

#include "applications/services/web_server/http_handler.h"
#include "http/http.h"

typedef struct MirtHalNetListener MirtHalNetListener;

#define WEB_SERVER_TAG "WebSrv"
constexpr uint16_t WEB_SERVER_PORT = 80;

typedef struct {
    HttpHandlersList handlers;
    HttpMgr* mgr;
    MirtHalNetListener* device_listener;
    HttpConn* listener;
} WebServer;

// The service's instance.
WebServer* web_server_get();
// On the server thread: log glue, manager, root rows.
void web_server_init(WebServer* srv);
// The same with another root table (tests).
void web_server_init_with(WebServer* srv, const HttpHandler* table, size_t count);
// Listens on device port 80 through the board's network layer; false when it cannot.
bool web_server_listen(WebServer* srv);
// Tests only: closes everything and frees the lists (the service itself never stops).
void web_server_deinit(WebServer* srv);
// The event handler of every connection; fn_data is the WebServer.
void http_event_handler(HttpConn* conn, HttpEvent ev, void* ev_data);
