// Static files over a pluggable file system: the operations table `HttpFs` and the replies that
// serve one file or a directory tree through it. Bodies larger than one read are streamed: the
// layer reads the next piece only when the socket has taken the previous one, and the
// connection reads no further request until the file is sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "http/http.h"

// Flags returned by HttpFs.st.
enum : int {
    HTTP_FS_READ = 1,
    HTTP_FS_WRITE = 2,
    HTTP_FS_DIR = 4,
};

// Flags of HttpFs.op.
enum : int {
    HTTP_FS_OPEN_READ = 1,
    HTTP_FS_OPEN_WRITE = 2,  // read-write, appending, created when missing
    HTTP_FS_OPEN_DIR = 4,
};

typedef struct {
    // Flags of the entry (0 when it does not exist); size and modification time when not null.
    int (*st)(const char* path, size_t* size, time_t* mtime);
    // Calls `fn(name, user_data)` for each entry of a directory.
    void (*ls)(const char* path, void (*fn)(const char* name, void* user_data), void* user_data);
    // An open file handle, or null.
    void* (*op)(const char* path, int flags);
    void (*cl)(void* fd);
    size_t (*rd)(void* fd, void* buf, size_t len);
    size_t (*wr)(void* fd, const void* buf, size_t len);
    // Position from the start; returns the new position.
    size_t (*sk)(void* fd, size_t offset);
    bool (*mv)(const char* from, const char* to);
    bool (*rm)(const char* path);
    bool (*mkd)(const char* path);
} HttpFs;

typedef struct {
    const char* root_dir;       // directory tree of http_serve_dir
    const char* extra_headers;  // header lines ("...\r\n") added to every reply, or null
    // Extension overrides "ext=type,ext=type", or null; an empty extension names the type of
    // files without one.
    const char* mime_types;
    const HttpFs* fs;
} HttpServeOpts;

// Serves the request's path (percent-decoded) below `root_dir`. A directory is answered with
// its index.html, and a directory path without a trailing slash is redirected (301) to the
// path with it. Paths that climb out of the root get 400; missing files get 404. HEAD gets
// the headers only. An "If-None-Match" equal to the file's ETag gets 304.
void http_serve_dir(HttpConn* c, HttpMessage* hm, const HttpServeOpts* opts);
// Serves one file (the request only supplies the method and "If-None-Match").
void http_serve_file(HttpConn* c, HttpMessage* hm, const char* path, const HttpServeOpts* opts);
// Content type of a file name: the overrides first, then the layer's defaults, else
// "application/octet-stream". Returns the length written into `out` (NUL-terminated).
size_t http_guess_content_type(const char* name, const char* mime_types, char* out, size_t len);
