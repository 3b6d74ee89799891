// The route tree: constant handler rows, the lists the server walks, and the two dispatchers.
//
// A row is considered for a request whose path starts with its `uri` (a plain prefix, no segment
// boundary) and whose method matches its `method` glob. File and directory rows answer from
// storage; custom rows get the sub-path (the path without the prefix and one leading "/") and
// say whether they handled the request.
#pragma once

#include <cstdint>

#include "http/http.h"
#include "mirt/core/string.h"

typedef enum : uint8_t {
    HttpHandlerCustom = 0,
    HttpHandlerFile = 1,
    HttpHandlerDir = 2,
} HttpHandlerType;

// on_request runs when the whole request has arrived, on_headers as soon as its head has.
// Both return true when they handled the request (answered it or took the connection over).
typedef bool (*HttpHandlerCallback)(MirtString* sub_path, HttpConn* conn, HttpMessage* msg,
                                    void* context);
typedef void* (*HttpHandlerCtxAlloc)(void);
typedef void (*HttpHandlerCtxFree)(void* context);

typedef struct {
    const char* uri;
    const char* method;  // glob: "GET", "POST", "PUT", "DELETE", "OPTIONS" or "*"
    HttpHandlerType type;
    // HttpHandlerFile and HttpHandlerDir.
    const char* path;               // file, or root folder, in the storage name space
    const char* mime_types_custom;  // "ext=type,..." or null
    const char* extra_headers;      // header lines added to every reply, or null
    // HttpHandlerCustom.
    HttpHandlerCtxAlloc ctx_alloc;  // may be null
    HttpHandlerCtxFree ctx_free;    // may be null
    HttpHandlerCallback on_request;
    HttpHandlerCallback on_headers;  // may be null
} HttpHandler;

typedef struct HttpHandlerInstance {
    const HttpHandler* handler;
    void* context;
    struct HttpHandlerInstance* next;
} HttpHandlerInstance;

// Iteration order is the order of the list; adding pushes at the head.
typedef struct {
    HttpHandlerInstance* head;
} HttpHandlersList;

// Calls the row's ctx_alloc when it has one, then pushes { row, context } at the head. A custom
// row without on_request is a table error (crash).
void http_handler_add(HttpHandlersList* list, const HttpHandler* handler);
// Adds a whole table, last row first, so that the list runs in table order.
void http_handlers_add_table(HttpHandlersList* list, const HttpHandler* table, size_t count);
// Frees the instances and, through ctx_free, their contexts (the service itself never does).
void http_handlers_free(HttpHandlersList* list);

// A route group whose context is its own list of sub-routes: the list built from `table`, its
// release (a ctx_free), and the walk of it (an on_request, `context` being the list).
HttpHandlersList* http_handlers_alloc_table(const HttpHandler* table, size_t count);
void http_handlers_free_table(void* list);
bool http_handle_request_in_context(MirtString* sub_path, HttpConn* conn, HttpMessage* msg,
                                    void* list);

// Walks `list` for a complete request; true when some row handled it.
bool http_handle_request(const MirtString* path, HttpHandlersList* list, HttpConn* conn,
                         HttpMessage* msg);
// The same walk over custom rows with on_headers, for a request head.
bool http_handle_headers(const MirtString* path, HttpHandlersList* list, HttpConn* conn,
                         HttpMessage* msg);
