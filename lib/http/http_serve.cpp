// Static files through an HttpFs: path mapping, content types, ETags and the streamed reply.
#include "http/http_serve.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "http/http_internal.h"

using namespace http_impl;

namespace {

// Files up to this size are read into a stack buffer of the same size and sent with one
// http_reply_bytes call; larger ones go to reply_file together with the open handle.
constexpr size_t kWholeReadMax = 16384;  // files up to this size are read in one go

// One row of the built-in table: an extension without its dot, compared case-insensitively, and
// the Content-Type value sent for it.
struct MimeEntry {
    const char* ext;
    const char* type;
};

const MimeEntry kMimeDefaults[] = {
    {"html", "text/html; charset=utf-8"},
    {"htm", "text/html; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"js", "text/javascript; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"json", "application/json"},
    {"yaml", "application/yaml"},
    {"yml", "application/yaml"},
    {"txt", "text/plain; charset=utf-8"},
    {"md", "text/markdown; charset=utf-8"},
    {"xml", "application/xml"},
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"ico", "image/x-icon"},
    {"webp", "image/webp"},
    {"bmp", "image/bmp"},
    {"wav", "audio/wav"},
    {"mp3", "audio/mpeg"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},
    {"wasm", "application/wasm"},
    {"pdf", "application/pdf"},
    {"zip", "application/zip"},
    {"gz", "application/gzip"},
    {"tar", "application/x-tar"},
};

// Returns the text after the last dot of the last path segment, or an empty string when that
// segment has no dot; a dot in a directory name is ignored. For "/a.d/index.html" it gives "html",
// for "/a.d/README" it gives "".
const char* extension_of(const char* name) {
    const char* slash = strrchr(name, '/');
    const char* base = slash ? slash + 1 : name;
    const char* dot = strrchr(base, '.');
    return dot ? dot + 1 : "";
}

// Looks `ext` up in "ext=type,ext=type"; copies the type into `out`.
bool lookup_overrides(const char* list, const char* ext, char* out, size_t len) {
    // Items are walked one comma-separated entry at a time, and items without '=' are skipped. The
    // name before '=' must match `ext` in full length, ignoring case, so "js" does not match
    // "json=...", and an empty `ext` matches an item that begins with '='. When the type and its
    // NUL would not fit in `len`, false is returned and the caller falls back to the defaults. For
    // "md=text/plain" and ext "md", item_len is 13 and type_len is 10.
    const size_t ext_len = strlen(ext);
    const char* p = list;
    while (p && *p) {
        const char* end = strchr(p, ',');
        const size_t item_len = end ? (size_t)(end - p) : strlen(p);
        const char* eq = static_cast<const char*>(memchr(p, '=', item_len));
        if (eq && (size_t)(eq - p) == ext_len && strncasecmp(p, ext, ext_len) == 0) {
            const size_t type_len = item_len - ext_len - 1;
            if (type_len + 1 > len) return false;
            memcpy(out, eq + 1, type_len);
            out[type_len] = '\0';
            return true;
        }
        p = end ? end + 1 : nullptr;
    }
    return false;
}

void reply_not_found(HttpConn* c, const HttpServeOpts* o) {
    http_reply(c, 404, o->extra_headers, "Not found\n");
}

// True when a decoded path has a ".." segment.
bool climbs(const std::string& path) {
    // Each slash-separated segment is checked, including the empty ones from doubled or trailing
    // slashes. Only a segment that is exactly ".." counts, so "/a..b/" and "/.../" pass while
    // "/a/../b" and "/.." fail. The loop runs while start <= size, so the segment after the last
    // slash is checked too.
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (path.compare(start, end - start, "..") == 0 && end - start == 2) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

size_t http_guess_content_type(const char* name, const char* mime_types, char* out, size_t len) {
    // Overrides win over the built-in table, and a match in neither gives
    // application/octet-stream. The type is copied with snprintf, so a too-small `out` gets a
    // truncated type, and the returned length is that of the truncated text.
    const char* ext = extension_of(name);
    if (mime_types && lookup_overrides(mime_types, ext, out, len)) return strlen(out);
    const char* type = "application/octet-stream";
    for (const MimeEntry& m : kMimeDefaults) {
        if (strcasecmp(m.ext, ext) == 0) {
            type = m.type;
            break;
        }
    }
    snprintf(out, len, "%s", type);
    return strlen(out);
}

void http_serve_file(HttpConn* c, HttpMessage* hm, const char* path, const HttpServeOpts* o) {
    mirt_check(c != nullptr && hm != nullptr && path != nullptr && o != nullptr && o->fs);
    check_owner(c->mgr);
    const HttpFs* fs = o->fs;
    size_t size = 0;
    time_t mtime = 0;
    // The entry's flags, size and mtime come from st before anything is opened; a missing entry
    // (flags 0) or a directory gets 404.
    const int flags = fs->st(path, &size, &mtime);
    if (flags == 0 || (flags & HTTP_FS_DIR)) {
        reply_not_found(c, o);
        return;
    }
    char etag[64];
    // The ETag is the hex mtime and the hex size in quotes: mtime 1000 and size 255 give
    // "\"3e8.ff\"". It changes when either value changes, and this same header set (extra headers
    // plus Etag) is used by the 304, HEAD and 200 replies.
    snprintf(etag, sizeof(etag), "\"%llx.%zx\"", (unsigned long long)mtime, size);
    std::string headers;
    if (o->extra_headers) headers += o->extra_headers;
    headers += "Etag: ";
    headers += etag;
    headers += "\r\n";
    HttpStr* inm = http_get_header(hm, "If-None-Match");
    // Only a header value equal to the whole quoted tag gets 304, so a list of tags or a W/ prefix
    // falls through to a full reply. The 304 is sent before the file is opened.
    if (inm && http_str_eq(*inm, etag)) {
        http_reply_bytes(c, 304, headers.c_str(), "", 0);
        return;
    }
    void* fd = fs->op(path, HTTP_FS_OPEN_READ);
    if (fd == nullptr) {
        // The file is there (its size was just read) but cannot be opened now, for example
        // because another download holds it: the client may try again.
        std::string busy = o->extra_headers ? o->extra_headers : "";
        busy += "Retry-After: 1\r\n";
        http_reply(c, 503, busy.c_str(), "Busy\n");
        return;
    }
    char type[128];
    http_guess_content_type(path, o->mime_types, type, sizeof(type));
    headers += "Content-Type: ";
    headers += type;
    headers += "\r\n";
    // For HEAD the handle is closed unread, and the status line and headers are written by hand,
    // so the announced Content-Length is the size reported by st.
    if (http_str_eq(hm->method, "HEAD")) {
        fs->cl(fd);
        char line[48];
        snprintf(line, sizeof(line), "Content-Length: %zu\r\n\r\n", size);
        // A HEAD reply announces the length but carries no body.
        http_printf(c, "HTTP/1.1 200 OK\r\n%s%s", headers.c_str(), line);
        return;
    }
    if (size <= kWholeReadMax) {
        char buf[kWholeReadMax];
        // A zero-length file skips rd. A read shorter than the size from st, for example because
        // the file shrank in between, gives 500; the handle is closed in either case before the
        // reply.
        const size_t n = size ? fs->rd(fd, buf, size) : 0;
        fs->cl(fd);
        if (n != size) {
            http_reply(c, 500, o->extra_headers, "Read error\n");
            return;
        }
        http_reply_bytes(c, 200, headers.c_str(), buf, n);
        return;
    }
    // The open handle is passed on to reply_file for streaming and is not closed here.
    reply_file(impl_of(c), 200, headers, fs, fd, size);
}

void http_serve_dir(HttpConn* c, HttpMessage* hm, const HttpServeOpts* o) {
    mirt_check(c != nullptr && hm != nullptr && o != nullptr && o->fs && o->root_dir);
    check_owner(c->mgr);
    // The buffer holds uri.len + 1 bytes, and decoding never makes the text longer, so only a bad
    // escape makes n negative. A decoded NUL (from "%00") is rejected as well, because the c_str()
    // paths built below would end at it.
    std::string uri(hm->uri.len + 1, '\0');
    const int n = http_url_decode(hm->uri.ptr, hm->uri.len, uri.data(), uri.size(), false);
    if (n < 0 || memchr(uri.data(), '\0', (size_t)n) != nullptr) {
        http_reply(c, 400, o->extra_headers, "Bad Request\n");
        return;
    }
    uri.resize((size_t)n);
    // A leading slash is added when missing, so root_dir plus uri always has exactly one
    // separator; the trailing slashes of root_dir are removed below for the same reason.
    if (uri.empty() || uri[0] != '/') uri.insert(uri.begin(), '/');
    if (climbs(uri)) {
        http_reply(c, 400, o->extra_headers, "Bad Request\n");
        return;
    }
    // Example: root "/srv/" and uri "/docs" give path "/srv/docs"; uri "/docs/" gives path
    // "/srv/docs/" and entry "/srv/docs", which is the name passed to st.
    std::string path = o->root_dir;
    while (!path.empty() && path.back() == '/') path.pop_back();
    path += uri;
    std::string entry = path;  // the file or folder itself, without a trailing slash
    while (entry.size() > 1 && entry.back() == '/') entry.pop_back();
    const int flags = o->fs->st(entry.c_str(), nullptr, nullptr);
    // A directory requested without a trailing slash is redirected to the raw, still-encoded
    // request path plus "/", with the query kept. With the slash, its index.html is served, and a
    // missing index gets 404 from http_serve_file.
    if (flags & HTTP_FS_DIR) {
        if (uri.back() != '/') {
            std::string headers = o->extra_headers ? o->extra_headers : "";
            headers += "Location: ";
            headers.append(hm->uri.ptr, hm->uri.len);
            headers += "/";
            if (hm->query.len) {
                headers += "?";
                headers.append(hm->query.ptr, hm->query.len);
            }
            headers += "\r\n";
            http_reply_bytes(c, 301, headers.c_str(), "", 0);
            return;
        }
        path = entry + "/index.html";
    } else if (flags == 0 || uri.back() == '/') {
        reply_not_found(c, o);
        return;
    }
    http_serve_file(c, hm, path.c_str(), o);
}
