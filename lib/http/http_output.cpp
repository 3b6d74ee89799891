// One connection's output: the send queue and its flushing, file bodies, replies (whole and
// chunked) and the switch to raw mode.
#include <boost/asio/write.hpp>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "http/http_internal.h"

using namespace http_impl;

namespace {

// flush refills from the file whenever less than this much output is queued.
constexpr size_t kFilePiece = 16384;  // bytes read from a file at a time

}  // namespace

namespace http_impl {

void append_vprintf(std::string* s, const char* fmt, va_list ap) {
    char small[512];
    va_list ap2;
    va_copy(ap2, ap);
    // Short output is formatted once on the stack; longer output is formatted again, straight into
    // the string, from the untouched `ap`. Example: 600 characters grow the string by 601 for the
    // terminating NUL, then trim it back to 600. A format error appends nothing.
    int n = vsnprintf(small, sizeof(small), fmt, ap2);
    va_end(ap2);
    if (n < 0) return;
    if ((size_t)n < sizeof(small)) {
        s->append(small, (size_t)n);
    } else {
        size_t old = s->size();
        s->resize(old + (size_t)n + 1);
        vsnprintf(s->data() + old, (size_t)n + 1, fmt, ap);
        s->resize(old + (size_t)n);
    }
}

}  // namespace http_impl

void Conn::file_body_refill() {
    FileBody& f = *file_body;
    // At most 16384 bytes are read per call; a zero-length file skips the read.
    const size_t want = (size_t)std::min<uint64_t>(f.remaining, kFilePiece);
    const size_t old = out.size();
    out.resize(old + want);
    const size_t n = want ? f.fs->rd(f.fd, out.data() + old, want) : 0;
    out.resize(old + n);
    f.remaining -= n;
    if (f.remaining > 0 && n > 0) return;
    // A read of zero bytes before `remaining` reaches zero means the body is shorter than its
    // Content-Length, so the connection is drained.
    const bool short_file = f.remaining > 0;
    file_body_end();
    if (short_file) {
        // The file shrank under us: the promised length cannot be kept.
        log(1, "conn %lu: file ended early", pub.id);
        pub.is_draining = true;
        return;
    }
    if (close_after_reply) pub.is_draining = true;
    // Requests that arrived meanwhile are parsed now.
    asio::post(mgr->io, [self = shared_from_this()] {
        if (self->closed) return;
        self->process_input();
        self->start_read();
        self->mark_dirty();
        self->mgr->settle();
    });
}

void Conn::file_body_end() {
    if (!file_body) return;
    // Resetting after the close means each file is closed only once.
    file_body->fs->cl(file_body->fd);
    file_body.reset();
}

void http_impl::reply_file(Conn* c, int status, const std::string& headers, const HttpFs* fs,
                           void* fd, uint64_t size) {
    // Only one file body per connection at a time; `headers` is appended as-is, so each of its
    // lines must end with CRLF.
    mirt_check(!c->file_body);
    char line[96];
    int n = snprintf(line, sizeof(line), "HTTP/1.1 %d %s\r\n", status, http_status_text(status));
    c->out.append(line, (size_t)n);
    c->out.append(headers);
    n = snprintf(line, sizeof(line), "Content-Length: %llu\r\n\r\n", (unsigned long long)size);
    c->out.append(line, (size_t)n);
    // Only the head is queued now; flush pulls the body from the file.
    c->file_body = Conn::FileBody{fs, fd, size};
    c->mark_dirty();
}

void Conn::flush() {
    if (file_body && out.size() < kFilePiece && !closed) file_body_refill();
    if (writing || out.empty() || closed || !socket.is_open()) return;
    // Swapping lets handlers append to `out` while the write runs; only one write is in flight.
    inflight.swap(out);
    out.clear();
    writing = true;
    asio::async_write(socket, asio::buffer(inflight),
                      [self = shared_from_this()](const error_code& ec, size_t n) {
                          self->writing = false;
                          if (self->closed) return;
                          self->last_io = Clock::now();
                          // A buffer that grew past 16384 bytes is released, not kept.
                          if (self->inflight.capacity() > kKeepCapacity) {
                              std::string().swap(self->inflight);
                          } else {
                              self->inflight.clear();
                          }
                          if (ec) {
                              self->pub.is_closing = true;
                              self->mark_dirty();
                              self->mgr->settle();
                              return;
                          }
                          self->emit(HttpEvWrite, &n);
                          // During a websocket upgrade, settle sends through ws_flush instead of
                          // chaining the next plain write.
                          if (self->ws_pending) {
                              self->mark_dirty();
                          } else {
                              self->flush();
                          }
                          // Lets settle close a draining connection once its output is gone.
                          if (self->pub.is_draining) self->mark_dirty();
                          self->mgr->settle();
                      });
}

bool http_send(HttpConn* c, const void* data, size_t len) {
    check_owner(c->mgr);
    Conn* ci = impl_of(c);
    // Listeners and wake-up handles have no socket to send on.
    if (ci->closed || c->is_closing || ci->kind == Kind::Listener || ci->kind == Kind::Wakeup) {
        return false;
    }
    ci->out.append(static_cast<const char*>(data), len);
    ci->mark_dirty();
    return true;
}

size_t http_vprintf(HttpConn* c, const char* fmt, va_list ap) {
    check_owner(c->mgr);
    Conn* ci = impl_of(c);
    // Zero means either nothing was formatted or the connection is closed or closing.
    if (ci->closed || c->is_closing) return 0;
    size_t before = ci->out.size();
    append_vprintf(&ci->out, fmt, ap);
    ci->mark_dirty();
    return ci->out.size() - before;
}

size_t http_printf(HttpConn* c, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    size_t n = http_vprintf(c, fmt, ap);
    va_end(ap);
    return n;
}

size_t http_send_backlog(const HttpConn* c) {
    const Conn* ci = impl_of(c);
    // Covers queued and in-flight bytes and queued websocket frames; unread file data is not
    // counted.
    size_t n = ci->out.size() + ci->inflight.size();
    for (auto& f : ci->ws_queue) n += f.data.size();
    return n;
}

static void after_reply(Conn* ci) {
    // A request that asked for the connection to close turns into a drain once its reply is
    // complete.
    if (ci->close_after_reply) ci->pub.is_draining = true;
    ci->mark_dirty();
}

static void append_head(Conn* ci, int status, const char* headers) {
    char line[96];
    int n = snprintf(line, sizeof(line), "HTTP/1.1 %d %s\r\n", status, http_status_text(status));
    ci->out.append(line, (size_t)n);
    if (headers) ci->out.append(headers);
    // A connection that was taken over or is closing reads no further request: say so, so that
    // a keep-alive client does not send its next request into a closing connection.
    const bool last = ci->pub.is_raw || ci->pub.is_draining || ci->close_after_reply;
    // Any "Connection:" in the caller's headers suppresses ours; 101 is excluded because the
    // connection continues after the switch.
    if (last && status != 101 && (!headers || !strcasestr(headers, "Connection:"))) {
        ci->out.append("Connection: close\r\n");
    }
}

void http_reply_bytes(HttpConn* c, int status, const char* headers, const void* body, size_t len) {
    check_owner(c->mgr);
    Conn* ci = impl_of(c);
    if (ci->closed || c->is_closing) return;
    append_head(ci, status, headers);
    char line[48];
    // Content-Length is always sent, also "0" for an empty body.
    int n = snprintf(line, sizeof(line), "Content-Length: %zu\r\n\r\n", len);
    ci->out.append(line, (size_t)n);
    ci->out.append(static_cast<const char*>(body), len);
    after_reply(ci);
}

void http_reply(HttpConn* c, int status, const char* headers, const char* body_fmt, ...) {
    check_owner(c->mgr);
    Conn* ci = impl_of(c);
    if (ci->closed || c->is_closing) return;
    char small[1024];
    va_list ap;
    va_start(ap, body_fmt);
    // Bodies under 1024 bytes are formatted once; a 1500-byte body gets n = 1500 and is formatted
    // again into a string after va_start restarts the list. A format error gives an empty body.
    int n = vsnprintf(small, sizeof(small), body_fmt, ap);
    va_end(ap);
    if (n < 0) n = 0;
    if ((size_t)n < sizeof(small)) {
        http_reply_bytes(c, status, headers, small, (size_t)n);
        return;
    }
    std::string body;
    va_start(ap, body_fmt);
    append_vprintf(&body, body_fmt, ap);
    va_end(ap);
    http_reply_bytes(c, status, headers, body.data(), body.size());
}

void http_reply_chunked_begin(HttpConn* c, int status, const char* headers) {
    check_owner(c->mgr);
    Conn* ci = impl_of(c);
    if (ci->closed || c->is_closing) return;
    append_head(ci, status, headers);
    // The reply has no Content-Length and ends with a zero-length http_write_chunk.
    ci->out.append("Transfer-Encoding: chunked\r\n\r\n");
    ci->mark_dirty();
}

void http_write_chunk(HttpConn* c, const void* data, size_t len) {
    check_owner(c->mgr);
    Conn* ci = impl_of(c);
    if (ci->closed || c->is_closing) return;
    char line[24];
    // The size is hex: 300 bytes give "12c\r\n". With len 0 the result is "0\r\n\r\n", which ends
    // the reply without trailers.
    int n = snprintf(line, sizeof(line), "%zx\r\n", len);
    ci->out.append(line, (size_t)n);
    ci->out.append(static_cast<const char*>(data), len);
    ci->out.append("\r\n");
    if (len == 0) {
        after_reply(ci);
    } else {
        ci->mark_dirty();
    }
}

size_t http_printf_chunk(HttpConn* c, const char* fmt, ...) {
    std::string s;
    va_list ap;
    va_start(ap, fmt);
    append_vprintf(&s, fmt, ap);
    va_end(ap);
    // Skipping empty text keeps a format that yields nothing from ending the reply.
    if (s.empty()) return 0;  // an empty chunk would end the reply
    http_write_chunk(c, s.data(), s.size());
    return s.size();
}

void http_conn_take_over(HttpConn* c) {
    check_owner(c->mgr);
    Conn* ci = impl_of(c);
    // A request head must have been parsed and the connection must not already be raw.
    mirt_check(ci->stage != Conn::Stage::None && !c->is_raw);
    // At the Hdrs stage only head_len bytes leave recv, so body bytes already received stay for
    // the raw reader: a 120-byte head followed by 30 bytes leaves those 30. At the Msg stage the
    // whole message is removed.
    http_iobuf_del(&c->recv, 0,
                   ci->stage == Conn::Stage::Hdrs ? ci->head.head_len : ci->msg_raw_len);
    c->is_raw = true;
    ci->have_head = false;
    // Clearing head_pending stops the head time-out for a connection that is no longer parsed.
    ci->head_pending = false;
    ci->mark_dirty();
}
