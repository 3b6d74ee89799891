// One connection's traffic: reading and parsing HTTP/1.1 messages with Beast's parser over the
// connection's own receive buffer, queued writes, replies, raw mode and websockets.
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "net/http_internal.h"

using namespace http_impl;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;

namespace {

// Least free space needed in the receive buffer before each read; the buffer grows when less
// remains.
constexpr size_t kReadChunk = 4096;
// Also applied to the write buffer after each write and to the websocket buffer after each
// message.
constexpr size_t kKeepCapacity = 16384;  // larger receive buffers are released when emptied
// Largest websocket message Beast will read, 1 MiB.
constexpr size_t kWsMessageMax = 1u << 20;
// Scratch space for reads while lingering, whose data is thrown away.
constexpr size_t kLingerBuf = 512;
// How long after sending a close frame the sweep waits before ending the connection.
constexpr uint32_t kWsCloseMs = 500;
constexpr size_t kFilePiece = 16384;      // bytes read from a file at a time
// Once this much input is buffered during a file reply, reading pauses until the file has been
// sent.
constexpr size_t kFileInputHold = 16384;  // pipelined input held while a file is sent

// Spans are stored as 32-bit offsets, not pointers, because the receive buffer can be reallocated
// between reads. view() turns them back into pointers against the current buffer.
uint32_t off_of(const char* base, const char* p) {
    return (uint32_t)(p - base);
}

// Fills a message with the start line and header fields as views into the caller's buffer,
// and collects the decoded pieces of a chunked body.
class ParserBase {
public:
    // Start of the receive buffer for the current put; it is set again before every put because
    // the buffer may have moved.
    const char* base = nullptr;
    ParsedHead* out = nullptr;
    std::string* chunk_body = nullptr;
    size_t chunk_limit = 0;
};

// Beast callbacks record spans instead of copying text. Plain body bytes are only counted as
// consumed and later read straight from the receive buffer. Chunk data is copied into chunk_body,
// because the chunk framing interleaves with it.
template <bool isRequest>
class BeastParser : public http::basic_parser<isRequest>, public ParserBase {
    using string_view = boost::beast::string_view;

    // Splits the target at the first '?': "/a?b=1" gives uri "/a" (length 2) and query "b=1".
    // Without a '?', query is an empty span just after the target.
    void on_request_impl(http::verb, string_view method, string_view target, int,
                         error_code&) override {
        out->method = {off_of(base, method.data()), (uint32_t)method.size()};
        size_t q = target.find('?');
        if (q == string_view::npos) {
            out->uri = {off_of(base, target.data()), (uint32_t)target.size()};
            out->query = {off_of(base, target.data() + target.size()), 0};
        } else {
            out->uri = {off_of(base, target.data()), (uint32_t)q};
            out->query = {off_of(base, target.data() + q + 1), (uint32_t)(target.size() - q - 1)};
        }
        // The protocol follows the target on the request line.
        const char* p = target.data() + target.size();
        while (*p == ' ') p++;
        const char* e = p;
        while (*e != '\r' && *e != '\n') e++;
        // The callback gets only the numeric version, so the protocol text is scanned from after
        // the target, past spaces, up to the line end.
        out->proto = {off_of(base, p), (uint32_t)(e - p)};
    }
    // The protocol is everything before the first space of the buffer: "HTTP/1.1 200 OK" gives
    // span {0, 8}.
    void on_response_impl(int code, string_view reason, int, error_code&) override {
        out->status = code;
        out->reason = {off_of(base, reason.data()), (uint32_t)reason.size()};
        const char* e = base;
        while (*e != ' ') e++;
        out->proto = {0, (uint32_t)(e - base)};
    }
    // Fields beyond HTTP_MAX_HEADERS are dropped without an error.
    void on_field_impl(http::field, string_view name, string_view value, error_code&) override {
        if (out->count >= HTTP_MAX_HEADERS) return;
        out->names[out->count] = {off_of(base, name.data()), (uint32_t)name.size()};
        out->values[out->count] = {off_of(base, value.data()), (uint32_t)value.size()};
        out->count++;
    }
    void on_header_impl(error_code&) override {}
    void on_body_init_impl(boost::optional<std::uint64_t> const&, error_code&) override {}
    std::size_t on_body_impl(string_view body, error_code&) override { return body.size(); }
    void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {}
    // Decoded chunk data accumulates here. Going past chunk_limit, which process_input sets to
    // opts.max_body, raises body_limit, and that becomes a 413.
    std::size_t on_chunk_body_impl(std::uint64_t, string_view body, error_code& ec) override {
        if (chunk_body->size() + body.size() > chunk_limit) {
            ec = http::error::body_limit;
            return 0;
        }
        chunk_body->append(body.data(), body.size());
        return body.size();
    }
    void on_finish_impl(error_code&) override {}
};

// Is the first line of a message plausible? Lets garbage fail at once instead of waiting for
// an empty line that may never come.
bool first_line_ok(const uint8_t* buf, size_t len, bool request) {
    // Only the first line is checked. A response must start with "HTTP/". A request needs an
    // uppercase method, one space, then a target followed by " HTTP/". "GET / HTTP/1.1\r\n"
    // passes; "get / ..." fails with i == 0. The test (nl - sp) > 5 makes sure all of "HTTP/" lies
    // before the newline.
    const uint8_t* nl = static_cast<const uint8_t*>(memchr(buf, '\n', len));
    if (nl == nullptr) return true;  // not complete yet
    size_t n = (size_t)(nl - buf);
    if (!request) return n >= 5 && memcmp(buf, "HTTP/", 5) == 0;
    size_t i = 0;
    while (i < n && buf[i] >= 'A' && buf[i] <= 'Z') i++;
    if (i == 0 || i >= n || buf[i] != ' ') return false;
    const uint8_t* sp = static_cast<const uint8_t*>(memchr(buf + i + 1, ' ', n - i - 1));
    return sp != nullptr && (size_t)(nl - sp) > 5 && memcmp(sp + 1, "HTTP/", 5) == 0;
}

HttpStr view(const char* base, Span s) {
    return HttpStr{base + s.off, s.len};
}

// Tries a 512-byte stack buffer first. If that truncates, the returned length sizes the string
// exactly and the text is formatted again in place. ap2 is a copy because the first pass uses up
// the arguments. The extra byte holds vsnprintf's NUL and is trimmed afterwards. A formatting
// error appends nothing.
void append_vprintf(std::string* s, const char* fmt, va_list ap) {
    char small[512];
    va_list ap2;
    va_copy(ap2, ap);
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

}  // namespace

namespace http_impl {

// Holds exactly one of a request or a response parser, chosen at construction. base points to the
// active one so its fields can be set without knowing the type, and with() hands the active parser
// to a generic lambda.
class Parser {
public:
    explicit Parser(bool request) {
        if (request) {
            req.emplace();
            base = &*req;
        } else {
            res.emplace();
            base = &*res;
        }
    }
    template <class F>
    auto with(F&& f) {
        return req ? f(*req) : f(*res);
    }
    ParserBase* base;

private:
    std::optional<BeastParser<true>> req;
    std::optional<BeastParser<false>> res;
};

}  // namespace http_impl

// pub.layer links the public handle back to this object.
Conn::Conn(HttpMgr* m, Kind k) : mgr(m), kind(k), socket(m->io) {
    pub.mgr = m;
    pub.layer = this;
}

// The receive buffer comes from malloc/realloc and is released here; the string buffers free
// themselves.
Conn::~Conn() {
    free(pub.recv.buf);
}

// --- Input ----------------------------------------------------------------------------------

size_t Conn::buffered() const {
    // Adds up capacities, not lengths, so the figure is memory held by this connection rather than
    // data waiting.
    return pub.recv.size + out.capacity() + inflight.capacity() + chunk_body.capacity() +
           ws_buf.capacity();
}

// No read is started while one is outstanding, while closing, in websocket modes (Beast reads
// then), or on listener and wakeup kinds. The buffer keeps at least kReadChunk free; the new size
// is the larger of twice the old size and len + 4096. For example, size 0 grows to 4096, and size
// 4096 with len 1000 grows to 8192. The shared pointer in the completion keeps the connection
// alive until it runs.
void Conn::start_read() {
    if (reading || closed || pub.is_closing || ws || ws_pending || kind == Kind::Listener ||
        kind == Kind::Wakeup) {
        return;
    }
    if (file_body && pub.recv.len >= kFileInputHold) return;  // resumed when the file is sent
    HttpIobuf& io = pub.recv;
    if (io.size - io.len < kReadChunk) {
        size_t want = io.size * 2 > io.len + kReadChunk ? io.size * 2 : io.len + kReadChunk;
        uint8_t* grown = static_cast<uint8_t*>(realloc(io.buf, want));
        mirt_check(grown != nullptr);
        io.buf = grown;
        io.size = want;
    }
    reading = true;
    socket.async_read_some(
        asio::buffer(io.buf + io.len, io.size - io.len),
        [self = shared_from_this()](const error_code& ec, size_t n) { self->on_read(ec, n); });
}

// An end of stream on a response that is delimited by the connection's end completes that response
// through the eof flag before the connection winds down.
void Conn::on_read(const error_code& ec, size_t n) {
    reading = false;
    if (closed) return;
    last_io = Clock::now();
    if (ec) {
        if (ec == asio::error::eof && !pub.is_raw && have_head && !stop_parsing) {
            // A response that ends with the connection: its body is complete now.
            eof = true;
            process_input();
        }
        // The peer finished sending: what is queued for it still goes out. Anything else
        // (a reset) ends the connection at once.
        if (ec == asio::error::eof) {
            pub.is_draining = true;
        } else {
            pub.is_closing = true;
        }
        mark_dirty();
        mgr->settle();
        return;
    }
    pub.recv.len += n;
    if (stop_parsing && !pub.is_raw) pub.recv.len = 0;  // nothing more will be answered
    process_input();
    // An emptied buffer larger than kKeepCapacity is freed outright; the next start_read allocates
    // 4096 bytes again.
    if (pub.recv.len == 0 && pub.recv.size > kKeepCapacity) {
        free(pub.recv.buf);
        pub.recv = HttpIobuf{nullptr, 0, 0};
    }
    start_read();
    mgr->settle();
}

// Every view points into base (or into chunk_body), so the message is valid only until the buffer
// changes. body_avail is the number of body bytes present. For chunked messages the body is the
// decoded data and message covers only the head.
void Conn::fill_message(HttpMessage* hm, const ParsedHead& h, const char* base, size_t body_avail) {
    memset(hm, 0, sizeof(*hm));
    hm->method = view(base, h.method);
    hm->uri = view(base, h.uri);
    hm->query = view(base, h.query);
    hm->proto = view(base, h.proto);
    hm->status = h.status;
    hm->reason = view(base, h.reason);
    hm->header_count = h.count;
    for (size_t i = 0; i < h.count; i++) {
        hm->headers[i].name = view(base, h.names[i]);
        hm->headers[i].value = view(base, h.values[i]);
    }
    hm->head = HttpStr{base, h.head_len};
    hm->content_length = h.content_length;
    hm->chunked = h.chunked;
    if (h.chunked) {
        hm->body = HttpStr{chunk_body.data(), chunk_body.size()};
        hm->message = hm->head;
    } else {
        hm->body = HttpStr{base + h.head_len, body_avail};
        hm->message = HttpStr{base, h.head_len + body_avail};
    }
}

// Stops all parsing and drops buffered input. A server queues a minimal response with Connection:
// close, whose Content-Length is the text plus its newline, so an 11-character text gives 12. A
// client gets HttpEvError instead. Either way the connection drains, so queued output still goes
// out.
void Conn::fail(int status) {
    if (closed) return;
    log(2, "conn %lu: %d %s", pub.id, status, http_status_text(status));
    stop_parsing = true;
    have_head = false;
    head_pending = false;
    parser.reset();
    pub.recv.len = 0;
    if (kind == Kind::Server) {
        const char* text = http_status_text(status);
        char buf[160];
        int n = snprintf(buf, sizeof(buf),
                         "HTTP/1.1 %d %s\r\nContent-Length: %zu\r\nConnection: close\r\n\r\n%s\n",
                         status, text, strlen(text) + 1, text);
        out.append(buf, (size_t)n);
    } else {
        std::string text = "bad response";
        emit(HttpEvError, (void*)text.c_str());
    }
    pub.is_draining = true;
    mark_dirty();
}

// Loops over pipelined messages in the buffer, each in two phases: head, then body. It returns
// when more input is needed, when another mode owns the input (raw, a pending websocket, a file
// reply in progress), or after a failure. In raw mode the whole buffer goes to the handler as
// HttpEvRead, and the handler decides what to consume.
void Conn::process_input() {
    const bool request = kind == Kind::Server;
    while (!closed && !pub.is_closing) {
        HttpIobuf& io = pub.recv;
        if (pub.is_raw) {
            if (io.len > 0) emit(HttpEvRead, &io);
            return;
        }
        // While a file is being sent, later requests wait until file_body_refill posts processing
        // again.
        if (ws || ws_pending || stop_parsing || file_body) return;
        if (!have_head) {
            if (io.len == 0) {
                head_pending = false;
                return;
            }
            // A cheap check on the first line runs before Beast sees the input.
            if (!first_line_ok(io.buf, io.len, request)) {
                fail(400);
                return;
            }
            // One parser serves a message until it is complete and persists across reads. Each put
            // offers the buffer from its start, and eager(false) stops Beast after the head.
            if (!parser) {
                parser = std::make_unique<Parser>(request);
                head = ParsedHead{};
                chunk_body.clear();
                parser->base->out = &head;
                parser->base->chunk_body = &chunk_body;
                parser->base->chunk_limit = opts.max_body;
                parser->with([&](auto& p) {
                    p.header_limit(opts.max_head);
                    // Bodies are limited here after the headers event, where a handler may take
                    // the connection over. (boost::none would reject every body in 1.74.)
                    p.body_limit(std::numeric_limits<std::uint64_t>::max());
                    p.eager(false);
                });
            }
            // Set again before every put because start_read may have reallocated the buffer.
            parser->base->base = reinterpret_cast<const char*>(io.buf);
            error_code ec;
            size_t used = parser->with(
                [&](auto& p) { return p.put(asio::const_buffer(io.buf, io.len), ec); });
            if (ec == http::error::need_more) {
                // A head still incomplete after more than max_head buffered bytes is rejected with
                // 431.
                if (io.len > opts.max_head) {
                    fail(431);
                    return;
                }
                // Records when an incomplete head was first seen; the time is kept until that head
                // completes.
                if (!head_pending) {
                    head_pending = true;
                    head_started = Clock::now();
                }
                return;
            }
            if (ec) {
                log(3, "conn %lu: head: %s", pub.id, ec.message().c_str());
                fail(ec == http::error::header_limit ? 431 : 400);
                return;
            }
            // used is the head length. A missing Content-Length becomes -1. no_body is true when
            // the parser is already done after the head.
            head_pending = false;
            have_head = true;
            head.head_len = used;
            parser->with([&](auto& p) {
                auto cl = p.content_length();
                head.content_length = cl ? (int64_t)*cl : -1;
                head.chunked = p.chunked();
                head.keep_alive = p.keep_alive();
                head.no_body = p.is_done();
            });
            // Headers event, with the part of the body that is already here.
            size_t avail = 0;
            // Counts only body bytes already here, capped at Content-Length so a pipelined request
            // that follows is not included. Example: len 300, head 200, length 50 gives avail 50.
            if (!head.chunked && head.content_length > 0) {
                avail = std::min<size_t>(io.len - used, (size_t)head.content_length);
            }
            HttpMessage hm;
            fill_message(&hm, head, reinterpret_cast<const char*>(io.buf), avail);
            // The stage tells take_over and ws_upgrade which event is running, and so how many
            // bytes belong to it.
            stage = Stage::Hdrs;
            msg_raw_len = used;
            emit(HttpEvHttpHdrs, &hm);
            stage = Stage::None;
            // If the handler closed, switched to raw or asked for a websocket, the loop runs again
            // so the input is routed to the new mode.
            if (closed || pub.is_closing || pub.is_raw || ws_pending) continue;
            if (pub.is_draining) {
                // The handler answered from the head alone; the rest of the request is unused.
                stop_parsing = true;
                io.len = 0;
                return;
            }
            // The body limit is applied only after the headers event, so a handler that takes the
            // connection over is not bound by it.
            if (!head.chunked && head.content_length > (int64_t)opts.max_body) {
                fail(413);
                return;
            }
            // Sends 100 Continue only when the handler queued no reply, a body is expected and not
            // all of it has arrived.
            if (request && out.empty() && !head.no_body &&
                (head.chunked || (size_t)head.content_length > avail)) {
                HttpStr* expect = http_get_header(&hm, "Expect");
                if (expect && http_str_ieq(*expect, "100-continue")) {
                    out.append("HTTP/1.1 100 Continue\r\n\r\n");
                    mark_dirty();
                }
            }
        }
        // Body.
        size_t msg_len;
        if (head.no_body) {
            msg_len = head.head_len;
        } else if (head.chunked) {
            error_code ec;
            size_t used = 0;
            if (io.len > head.head_len) {
                parser->base->base = reinterpret_cast<const char*>(io.buf);
                parser->with([&](auto& p) {
                    p.eager(true);
                    used = p.put(asio::const_buffer(io.buf + head.head_len, io.len - head.head_len),
                                 ec);
                });
                http_iobuf_del(&io, head.head_len, used);
            } else {
                ec = http::error::need_more;
            }
            if (ec == http::error::need_more) return;
            if (ec) {
                fail(ec == http::error::body_limit ? 413 : 400);
                return;
            }
            bool done = parser->with([](auto& p) { return p.is_done(); });
            if (!done) return;
            msg_len = head.head_len;
        } else if (head.content_length >= 0) {
            msg_len = head.head_len + (size_t)head.content_length;
            if (io.len < msg_len) return;
        } else {
            // A response delimited by the end of the connection.
            if (io.len - head.head_len > opts.max_body) {
                fail(413);
                return;
            }
            // Waits for the end of stream that on_read records; meanwhile the growing body is held
            // to max_body.
            if (!eof) return;
            msg_len = io.len;
        }
        HttpMessage hm;
        fill_message(&hm, head, reinterpret_cast<const char*>(io.buf), msg_len - head.head_len);
        if (head.chunked) hm.message = HttpStr{reinterpret_cast<const char*>(io.buf), msg_len};
        stage = Stage::Msg;
        msg_raw_len = msg_len;
        bool keep_alive = head.keep_alive;
        // A request that is not keep-alive sets close_after_reply, so after_reply drains once the
        // handler's reply is queued.
        if (!keep_alive && request) close_after_reply = true;
        emit(HttpEvHttpMsg, &hm);
        stage = Stage::None;
        if (closed) return;
        // The message bytes are removed unless the handler switched to raw (take_over already
        // removed them) or a websocket is pending (the upgrade cleared the buffer).
        if (!pub.is_raw && !ws_pending) http_iobuf_del(&io, 0, msg_len);
        have_head = false;
        parser.reset();
        chunk_body.clear();
        if (ws_pending) return;
        // Ends the loop and discards any input after this message.
        if ((!keep_alive || pub.is_draining) && !pub.is_raw) {
            // Answer this one, then close; anything after it is not read.
            stop_parsing = true;
            io.len = 0;
            return;
        }
    }
}

// Keeps reading and discarding until the socket reports an error or end of stream. It then closes
// the socket and removes the connection from the manager's lingering set. The captured shared
// pointer keeps the connection alive meanwhile.
void Conn::linger_read() {
    if (!socket.is_open()) return;
    if (!linger_buf) linger_buf = std::make_unique<char[]>(kLingerBuf);
    socket.async_read_some(asio::buffer(linger_buf.get(), kLingerBuf),
                           [self = shared_from_this()](const error_code& ec, size_t) {
                               if (ec) {
                                   error_code ignored;
                                   self->socket.close(ignored);
                                   self->mgr->lingering.erase(self);
                                   return;
                               }
                               self->linger_read();
                           });
}

// --- Output ---------------------------------------------------------------------------------

void Conn::file_body_refill() {
    // Appends up to 16 KiB of the file to out per call. A 40000-byte file goes out as 16384, 16384
    // and 7232 bytes, and then the file reply ends.
    FileBody& f = *file_body;
    const size_t want = (size_t)std::min<uint64_t>(f.remaining, kFilePiece);
    const size_t old = out.size();
    out.resize(old + want);
    // With nothing remaining, no read is made.
    const size_t n = want ? f.fs->rd(f.fd, out.data() + old, want) : 0;
    out.resize(old + n);
    f.remaining -= n;
    if (f.remaining > 0 && n > 0) return;
    // A read of 0 bytes while bytes still remain means the file is shorter than the Content-Length
    // already sent.
    const bool short_file = f.remaining > 0;
    file_body_end();
    if (short_file) {
        // The file shrank under us: the promised length cannot be kept.
        log(1, "conn %lu: file ended early", pub.id);
        pub.is_draining = true;
        return;
    }
    // The resume is posted rather than run here because this runs inside flush.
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

// Calling it with no file in progress does nothing.
void Conn::file_body_end() {
    if (!file_body) return;
    file_body->fs->cl(file_body->fd);
    file_body.reset();
}

// Writes the status line, the caller's headers (each ending in CRLF), Content-Length and the blank
// line. flush then pulls the body from the file in pieces. The check allows only one file reply at
// a time.
void http_impl::reply_file(Conn* c, int status, const std::string& headers, const HttpFs* fs,
                           void* fd, uint64_t size) {
    mirt_check(!c->file_body);
    char line[96];
    int n = snprintf(line, sizeof(line), "HTTP/1.1 %d %s\r\n", status, http_status_text(status));
    c->out.append(line, (size_t)n);
    c->out.append(headers);
    n = snprintf(line, sizeof(line), "Content-Length: %llu\r\n\r\n", (unsigned long long)size);
    c->out.append(line, (size_t)n);
    c->file_body = Conn::FileBody{fs, fd, size};
    c->mark_dirty();
}

// First tops up out from a file reply while out holds less than a piece. out is swapped into
// inflight so new output can be queued during the write, and the writing flag allows only one
// write at a time. On completion the next write is chained. While a websocket upgrade waits, the
// connection is only marked dirty, so ws_flush can start the handshake once the output is gone.
void Conn::flush() {
    if (file_body && out.size() < kFilePiece && !closed) file_body_refill();
    if (writing || out.empty() || closed || !socket.is_open()) return;
    // After the swap, out holds inflight's old emptied storage, which is reused.
    inflight.swap(out);
    out.clear();
    writing = true;
    asio::async_write(socket, asio::buffer(inflight),
                      [self = shared_from_this()](const error_code& ec, size_t n) {
                          self->writing = false;
                          if (self->closed) return;
                          self->last_io = Clock::now();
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
                          if (self->ws_pending) {
                              self->mark_dirty();
                          } else {
                              self->flush();
                          }
                          if (self->pub.is_draining) self->mark_dirty();
                          self->mgr->settle();
                      });
}

// Returns false for listener and wakeup kinds or while closing; otherwise the bytes are copied
// into the output queue.
bool http_send(HttpConn* c, const void* data, size_t len) {
    check_owner(c->mgr);
    Conn* ci = impl_of(c);
    if (ci->closed || c->is_closing || ci->kind == Kind::Listener || ci->kind == Kind::Wakeup) {
        return false;
    }
    ci->out.append(static_cast<const char*>(data), len);
    ci->mark_dirty();
    return true;
}

// Returns the number of bytes appended, which is 0 when formatting fails.
size_t http_vprintf(HttpConn* c, const char* fmt, va_list ap) {
    check_owner(c->mgr);
    Conn* ci = impl_of(c);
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

// Counts queued and in-flight HTTP bytes plus queued websocket frames; the frame being sent is not
// included.
size_t http_send_backlog(const HttpConn* c) {
    const Conn* ci = impl_of(c);
    size_t n = ci->out.size() + ci->inflight.size();
    for (auto& f : ci->ws_queue) n += f.data.size();
    return n;
}

// A full reply is queued; if the request asked to close, the connection drains once it is sent.
static void after_reply(Conn* ci) {
    if (ci->close_after_reply) ci->pub.is_draining = true;
    ci->mark_dirty();
}

// The headers are appended verbatim, so each must end in CRLF; callers add the blank line.
static void append_head(Conn* ci, int status, const char* headers) {
    char line[96];
    int n = snprintf(line, sizeof(line), "HTTP/1.1 %d %s\r\n", status, http_status_text(status));
    ci->out.append(line, (size_t)n);
    if (headers) ci->out.append(headers);
}

// Content-Length always comes from len, so the body may contain NUL bytes.
void http_reply_bytes(HttpConn* c, int status, const char* headers, const void* body, size_t len) {
    check_owner(c->mgr);
    Conn* ci = impl_of(c);
    if (ci->closed || c->is_closing) return;
    append_head(ci, status, headers);
    char line[48];
    int n = snprintf(line, sizeof(line), "Content-Length: %zu\r\n\r\n", len);
    ci->out.append(line, (size_t)n);
    ci->out.append(static_cast<const char*>(body), len);
    after_reply(ci);
}

// Formats into a 1024-byte stack buffer first. A longer body is formatted again into a string. A
// formatting error yields an empty body.
void http_reply(HttpConn* c, int status, const char* headers, const char* body_fmt, ...) {
    check_owner(c->mgr);
    Conn* ci = impl_of(c);
    if (ci->closed || c->is_closing) return;
    char small[1024];
    va_list ap;
    va_start(ap, body_fmt);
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

// No after_reply here: the reply ends with the zero-length chunk from http_write_chunk.
void http_reply_chunked_begin(HttpConn* c, int status, const char* headers) {
    check_owner(c->mgr);
    Conn* ci = impl_of(c);
    if (ci->closed || c->is_closing) return;
    append_head(ci, status, headers);
    ci->out.append("Transfer-Encoding: chunked\r\n\r\n");
    ci->mark_dirty();
}

// The size is written in hex, so 300 bytes become "12c\r\n". len 0 writes the terminating
// "0\r\n\r\n" and completes the reply.
void http_write_chunk(HttpConn* c, const void* data, size_t len) {
    check_owner(c->mgr);
    Conn* ci = impl_of(c);
    if (ci->closed || c->is_closing) return;
    char line[24];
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
    if (s.empty()) return 0;  // an empty chunk would end the reply
    http_write_chunk(c, s.data(), s.size());
    return s.size();
}

// Allowed only inside the headers or message event. It drops the head (headers event) or the whole
// message (message event) and switches to raw mode. Body bytes already buffered during the headers
// event stay for the raw handler.
void http_conn_take_over(HttpConn* c) {
    check_owner(c->mgr);
    Conn* ci = impl_of(c);
    mirt_check(ci->stage != Conn::Stage::None && !c->is_raw);
    http_iobuf_del(&c->recv, 0,
                   ci->stage == Conn::Stage::Hdrs ? ci->head.head_len : ci->msg_raw_len);
    c->is_raw = true;
    ci->have_head = false;
    ci->head_pending = false;
    ci->mark_dirty();
}

// --- Websockets -----------------------------------------------------------------------------

bool http_ws_upgrade(HttpConn* c, const HttpMessage* hm, const char* extra_headers) {
    // Needs a GET with Sec-WebSocket-Key and Upgrade: websocket; otherwise it replies 400 and
    // drains. The head and target are copied because the receive buffer is cleared. The handshake
    // starts in ws_flush once the queued HTTP output is written.
    check_owner(c->mgr);
    Conn* ci = impl_of(c);
    mirt_check(ci->kind == Kind::Server && ci->stage != Conn::Stage::None);
    // The copy is needed because http_get_header takes a non-const message.
    HttpMessage copy = *hm;
    HttpStr* key = http_get_header(&copy, "Sec-WebSocket-Key");
    HttpStr* upgrade = http_get_header(&copy, "Upgrade");
    if (key == nullptr || upgrade == nullptr || !http_str_ieq(*upgrade, "websocket") ||
        !http_str_eq(hm->method, "GET")) {
        http_reply(c, 400, nullptr, "Bad Request\n");
        c->is_draining = true;
        return false;
    }
    ci->ws_pending = true;
    ci->stop_parsing = true;
    ci->ws_head.assign(hm->head.ptr, hm->head.len);
    ci->ws_parsed = ci->head;
    ci->ws_target.assign(hm->uri.ptr, hm->uri.len);
    if (hm->query.len > 0) {
        ci->ws_target.push_back('?');
        ci->ws_target.append(hm->query.ptr, hm->query.len);
    }
    ci->ws_extra = extra_headers ? extra_headers : "";
    c->recv.len = 0;  // a client sends nothing more before the handshake reply
    ci->mark_dirty();
    return true;
}

// auto_fragment off sends each message as a single frame. The decorator reads ws_extra as "Name:
// value" lines split on CRLF; it skips spaces after the colon and ignores lines without one. So
// "X-A:  1\r\nY" adds X-A: 1 and ignores Y.
void Conn::ws_start_accept() {
    ws_pending = false;
    ws = std::make_unique<WsStream>(socket);
    ws->read_message_max(kWsMessageMax);
    ws->auto_fragment(false);
    std::string extra = ws_extra;
    ws->set_option(websocket::stream_base::decorator([extra](websocket::response_type& res) {
        size_t pos = 0;
        while (pos < extra.size()) {
            size_t eol = extra.find("\r\n", pos);
            if (eol == std::string::npos) eol = extra.size();
            std::string line = extra.substr(pos, eol - pos);
            size_t colon = line.find(':');
            if (colon != std::string::npos) {
                size_t v = colon + 1;
                while (v < line.size() && line[v] == ' ') v++;
                res.set(line.substr(0, colon), line.substr(v));
            }
            pos = eol + 2;
        }
    }));
    Conn* self_raw = this;
    ws->control_callback([self_raw](websocket::frame_type kind, boost::beast::string_view payload) {
        HttpWsMessage m;
        m.data = HttpStr{payload.data(), payload.size()};
        // Any control frame that is neither ping nor pong is reported as close.
        m.op = kind == websocket::frame_type::ping   ? HttpWsOpPing
               : kind == websocket::frame_type::pong ? HttpWsOpPong
                                                     : HttpWsOpClose;
        if (self_raw->closed) return;
        self_raw->emit(HttpEvWsCtl, &m);
        if (m.op == HttpWsOpClose && self_raw->ws_close_sent && !self_raw->pub.is_closing) {
            // Both sides have said goodbye: end the connection now rather than wait for the
            // peer to drop it.
            self_raw->pub.is_closing = true;
            self_raw->mark_dirty();
            HttpMgr* mgr = self_raw->mgr;
            // settle is posted rather than called here, because this callback runs inside the
            // stream's read.
            asio::post(mgr->io, [mgr] { mgr->settle(); });
        }
    });
    // Rebuilds the request for Beast from the spans saved in ws_head, with the version fixed at
    // HTTP/1.1.
    http::request<http::empty_body> req;
    const char* base = ws_head.data();
    req.method_string(boost::beast::string_view(base + ws_parsed.method.off, ws_parsed.method.len));
    req.target(ws_target);
    req.version(11);
    for (size_t i = 0; i < ws_parsed.count; i++) {
        req.insert(
            boost::beast::string_view(base + ws_parsed.names[i].off, ws_parsed.names[i].len),
            boost::beast::string_view(base + ws_parsed.values[i].off, ws_parsed.values[i].len));
    }
    ws_writing = true;
    // On success, HttpEvWsOpen carries a message built from the saved head with an empty body, and
    // the read loop begins.
    ws->async_accept(req, [self = shared_from_this()](const error_code& ec) {
        self->ws_writing = false;
        if (self->closed) return;
        if (ec) {
            log(2, "conn %lu: websocket handshake: %s", self->pub.id, ec.message().c_str());
            self->pub.is_closing = true;
            self->mark_dirty();
            self->mgr->settle();
            return;
        }
        self->pub.is_websocket = true;
        self->last_io = Clock::now();
        HttpMessage hm;
        self->fill_message(&hm, self->ws_parsed, self->ws_head.data(), 0);
        self->emit(HttpEvWsOpen, &hm);
        self->ws_read();
        self->mark_dirty();
        self->mgr->settle();
    });
}

// Reads one message at a time into ws_buf. The data view is valid only during HttpEvWsMsg;
// afterwards the buffer is emptied, shrunk if it grew large, and the read is armed again.
void Conn::ws_read() {
    if (closed || pub.is_closing) return;
    ws->async_read(ws_buf, [self = shared_from_this()](const error_code& ec, size_t) {
        if (self->closed) return;
        if (ec) {
            self->pub.is_closing = true;
            self->mark_dirty();
            self->mgr->settle();
            return;
        }
        self->last_io = Clock::now();
        auto data = self->ws_buf.data();
        HttpWsMessage m;
        m.data = HttpStr{static_cast<const char*>(data.data()), data.size()};
        m.op = self->ws->got_text() ? HttpWsOpText : HttpWsOpBinary;
        self->emit(HttpEvWsMsg, &m);
        self->ws_buf.consume(self->ws_buf.size());
        if (self->ws_buf.capacity() > kKeepCapacity) self->ws_buf.shrink_to_fit();
        self->ws_read();
        self->mgr->settle();
    });
}

// While an upgrade is pending, HTTP output is written first, and the handshake starts once nothing
// remains to write. On an open websocket, queued frames go out one at a time under ws_writing.
// Ping and pong payloads are cut to 125 bytes, the largest control payload.
void Conn::ws_flush() {
    if (ws_pending && !writing && out.empty()) {
        ws_start_accept();
        return;
    }
    if (ws_pending) {
        flush();
        return;
    }
    if (!ws || ws_writing || ws_queue.empty() || closed || !pub.is_websocket) return;
    ws_inflight = std::move(ws_queue.front());
    ws_queue.pop_front();
    ws_writing = true;
    // The default n lets control-frame completions share this handler and report 0 bytes.
    auto done = [self = shared_from_this()](const error_code& ec, size_t n = 0) {
        self->ws_writing = false;
        if (self->closed) return;
        if (ec) {
            self->pub.is_closing = true;
            self->mark_dirty();
            self->mgr->settle();
            return;
        }
        self->last_io = Clock::now();
        self->ws_inflight.data.clear();
        self->emit(HttpEvWrite, &n);
        self->mark_dirty();
        self->mgr->settle();
    };
    const std::string& d = ws_inflight.data;
    switch (ws_inflight.op) {
        case HttpWsOpPing:
            ws->async_ping(websocket::ping_data(d.substr(0, 125).c_str()),
                           [done](const error_code& ec) { done(ec); });
            break;
        case HttpWsOpPong:
            ws->async_pong(websocket::ping_data(d.substr(0, 125).c_str()),
                           [done](const error_code& ec) { done(ec); });
            break;
        case HttpWsOpClose:
            // Beast finishes the closing handshake by waiting for the peer to drop the
            // connection; give it a moment, then the sweep ends it.
            ws_close_sent = true;
            ws_close_deadline = Clock::now() + std::chrono::milliseconds(kWsCloseMs);
            mgr->arm_sweep();
            ws->async_close(websocket::close_reason(websocket::close_code::normal),
                            [done](const error_code& ec) { done(ec); });
            break;
        default:
            // The text or binary flag is set per message from its op.
            ws->text(ws_inflight.op == HttpWsOpText);
            ws->async_write(asio::buffer(d),
                            [done](const error_code& ec, size_t n) { done(ec, n); });
            break;
    }
}

// Also accepted while an upgrade is pending, so frames can be queued before the handshake
// completes; they are sent only once is_websocket is set. The data is copied.
bool http_ws_send(HttpConn* c, const void* data, size_t len, HttpWsOp op) {
    check_owner(c->mgr);
    Conn* ci = impl_of(c);
    if (ci->closed || c->is_closing || (!c->is_websocket && !ci->ws_pending)) return false;
    ci->ws_queue.push_back(WsFrame{op, std::string(static_cast<const char*>(data), len)});
    ci->mark_dirty();
    return true;
}
