// Streamed request bodies: a route takes the connection over from its on_headers callback and
// the body goes to a sink piece by piece as it arrives, never whole in memory. Bytes beyond the
// announced Content-Length are discarded. The reply is 200 {"result":"OK"} (or the route's own)
// once the last byte is written, or 500 with the route's message when a write falls short; the
// connection is then drained.
#pragma once

#include <cstddef>

#include "http/http.h"

typedef struct {
    // Returns the bytes written; fewer than `len` is a failure.
    size_t (*write)(void* target, const void* data, size_t len);
    void (*close)(void* target);
    void* target;
    // Optional: runs once when the whole body is written, before close; false fails the upload
    // with the write error (the file target moves its temporary file into place here).
    bool (*finish)(void* target);
} HttpUploadSink;

typedef struct {
    const char* write_error;  // message of the 500 reply, e.g. "Failed to write file chunk"
    // Replaces the 200 {"result":"OK"} reply when set; runs after the sink is closed.
    void (*on_complete)(HttpConn* conn, void* arg);
    void* arg;
} HttpUploadOptions;

// Call from on_headers of a request: takes the connection over and consumes the body into
// `sink`. The sink is closed when the body is complete, on a failed write, or when the
// connection closes first.
void http_upload_start(HttpConn* conn, HttpMessage* msg, const HttpUploadSink* sink,
                       const HttpUploadOptions* options);

// True when the request announced its body length. A body without one (chunked, or no
// Content-Length on a request that has a body) cannot be checked for completeness: callers
// refuse it with http_upload_reply_length_required().
bool http_upload_length_known(const HttpMessage* msg);
// 411 {"error":"Length Required"}, connection drained.
void http_upload_reply_length_required(HttpConn* conn);

// The file target: creates the parent folder of `path` and writes the body to a temporary file
// beside it ("<path>~upload<connection id>"); only when the whole body is written does it
// replace the file at `path`, so an aborted or failed upload leaves the old file as it was (and
// no temporary file).
// When the file cannot be opened it replies 500 "Failed to open file for writing", drains the
// connection and returns false.
bool http_upload_to_file(HttpConn* conn, HttpMessage* msg, const char* path,
                         const HttpUploadOptions* options);
