// One connection's input: reading and parsing HTTP/1.1 messages with Beast's parser over the
// connection's own receive buffer, body limits, raw mode delivery and lingering reads.
#include <boost/asio/post.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "http/http_internal.h"

using namespace http_impl;
namespace http = boost::beast::http;

namespace {

// Every read leaves at least this many free bytes at the end of the receive buffer, growing it
// first if needed.
constexpr size_t kReadChunk = 4096;
// Scratch space for bytes read and thrown away while a connection lingers before its socket is
// closed.
constexpr size_t kLingerBuf = 512;

// Positions are kept as 32-bit offsets from the start of the receive buffer, not as pointers, so
// they stay valid when start_read() reallocates the buffer between two reads.
uint32_t off_of(const char* base, const char* p) {
    return (uint32_t)(p - base);
}

// Fills a message with the start line and header fields as views into the caller's buffer,
// and collects the decoded pieces of a chunked body.
class ParserBase {
public:
    // Start of the bytes given to the current put(); process_input() sets it again before every
    // put() because the buffer may have moved.
    const char* base = nullptr;
    ParsedHead* out = nullptr;
    std::string* chunk_body = nullptr;
    // Most decoded chunk bytes one message may collect; going over fails the parse with
    // body_limit, which process_input() answers with 413.
    size_t chunk_limit = 0;
};

template <bool isRequest>
class BeastParser : public http::basic_parser<isRequest>, public ParserBase {
    using string_view = boost::beast::string_view;

    // Splits the target at the first '?': "/a?x=1" gives uri "/a" (length 2) and query "x=1"
    // (length 3); without '?' the query is an empty span placed at the end of the target.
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
        // The protocol runs from after the spaces that follow the target up to the CR or LF that
        // ends the request line.
        out->proto = {off_of(base, p), (uint32_t)(e - p)};
    }
    // The protocol is everything from the buffer start to the first space, e.g. "HTTP/1.1" in
    // "HTTP/1.1 200 OK"; first_line_ok() has already required that the line starts with "HTTP/".
    void on_response_impl(int code, string_view reason, int, error_code&) override {
        out->status = code;
        out->reason = {off_of(base, reason.data()), (uint32_t)reason.size()};
        const char* e = base;
        while (*e != ' ') e++;
        out->proto = {0, (uint32_t)(e - base)};
    }
    void on_field_impl(http::field, string_view name, string_view value, error_code&) override {
        // Fields past HTTP_MAX_HEADERS are dropped without error and parsing goes on.
        if (out->count >= HTTP_MAX_HEADERS) return;
        out->names[out->count] = {off_of(base, name.data()), (uint32_t)name.size()};
        out->values[out->count] = {off_of(base, value.data()), (uint32_t)value.size()};
        out->count++;
    }
    void on_header_impl(error_code&) override {}
    void on_body_init_impl(boost::optional<std::uint64_t> const&, error_code&) override {}
    // Reports every byte as used without copying: a body with a Content-Length is read straight
    // from the receive buffer by offset.
    std::size_t on_body_impl(string_view body, error_code&) override { return body.size(); }
    void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {}
    std::size_t on_chunk_body_impl(std::uint64_t, string_view body, error_code& ec) override {
        // The check comes before the append, so the collected body never grows past chunk_limit.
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
    // A first line that has no newline yet is accepted so that parsing can wait for more bytes.
    const uint8_t* nl = static_cast<const uint8_t*>(memchr(buf, '\n', len));
    if (nl == nullptr) return true;  // not complete yet
    size_t n = (size_t)(nl - buf);
    if (!request) return n >= 5 && memcmp(buf, "HTTP/", 5) == 0;
    size_t i = 0;
    while (i < n && buf[i] >= 'A' && buf[i] <= 'Z') i++;
    // The method must be one or more capital letters followed by a space; i >= n means the
    // capitals filled the whole line.
    if (i == 0 || i >= n || buf[i] != ' ') return false;
    const uint8_t* sp = static_cast<const uint8_t*>(memchr(buf + i + 1, ' ', n - i - 1));
    // Requires a second space followed by "HTTP/" within the line; nl - sp > 5 keeps the memcmp
    // before the newline. "GET / HTTP/1.1" passes with i = 3 and sp at index 5.
    return sp != nullptr && (size_t)(nl - sp) > 5 && memcmp(sp + 1, "HTTP/", 5) == 0;
}

HttpStr view(const char* base, Span s) {
    return HttpStr{base + s.off, s.len};
}

}  // namespace

namespace http_impl {

// Holds exactly one Beast parser, for requests or for responses; `base` reaches their shared
// fields and with() runs a generic lambda on whichever one is present.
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

// The socket is bound to the manager's io context; pub.layer points back here so that public calls
// can find this object.
Conn::Conn(HttpMgr* m, Kind k) : mgr(m), kind(k), socket(m->io) {
    pub.mgr = m;
    pub.layer = this;
}

Conn::~Conn() {
    // The receive buffer is allocated with realloc() in start_read(), so it is released with
    // free().
    free(pub.recv.buf);
}

// --- Input ----------------------------------------------------------------------------------

size_t Conn::buffered() const {
    // Counts allocated capacity, not bytes held, for the manager's buffered total.
    return pub.recv.size + out.capacity() + inflight.capacity() + chunk_body.capacity() +
           ws_buf.capacity();
}

void Conn::start_read() {
    // Only one read is outstanding at a time; websocket connections, listeners and wake-up
    // connections never read through this path.
    if (reading || closed || pub.is_closing || ws || ws_pending || kind == Kind::Listener ||
        kind == Kind::Wakeup) {
        return;
    }
    if (file_body && pub.recv.len >= kFileInputHold) return;  // resumed when the file is sent
    HttpIobuf& io = pub.recv;
    // Grows to the larger of double the size and len + kReadChunk: with size 4096 and len 1000
    // only 3096 bytes are free, so it grows to 8192; an empty buffer grows to 4096.
    if (io.size - io.len < kReadChunk) {
        size_t want = io.size * 2 > io.len + kReadChunk ? io.size * 2 : io.len + kReadChunk;
        uint8_t* grown = static_cast<uint8_t*>(realloc(io.buf, want));
        mirt_check(grown != nullptr);
        io.buf = grown;
        io.size = want;
    }
    reading = true;
    // The completion holds shared_from_this(), so the Conn lives until on_read() runs even if
    // everything else has let it go.
    socket.async_read_some(
        asio::buffer(io.buf + io.len, io.size - io.len),
        [self = shared_from_this()](const error_code& ec, size_t n) { self->on_read(ec, n); });
}

void Conn::on_read(const error_code& ec, size_t n) {
    reading = false;
    // A connection closed while its read was pending ignores the result.
    if (closed) return;
    // Any completion, error included, counts as traffic for the idle time-out.
    last_io = Clock::now();
    if (ec) {
        // An EOF after a parsed head may end a body that has no length; eof lets the last branch
        // of process_input() deliver it.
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
    // Once parsing has stopped, new bytes are thrown away so the buffer does not grow while the
    // final reply drains.
    if (stop_parsing && !pub.is_raw) pub.recv.len = 0;  // nothing more will be answered
    process_input();
    // An empty buffer larger than kKeepCapacity is freed, so an idle connection does not keep a
    // large allocation.
    if (pub.recv.len == 0 && pub.recv.size > kKeepCapacity) {
        free(pub.recv.buf);
        pub.recv = HttpIobuf{nullptr, 0, 0};
    }
    // The next read is started after processing, so the free space reflects what the handler
    // consumed.
    start_read();
    mgr->settle();
}

void Conn::fill_message(HttpMessage* hm, const ParsedHead& h, const char* base, size_t body_avail) {
    // Zeroing first leaves fields the parser did not fill empty.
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
    // A chunked body is taken from the decoded bytes in chunk_body, not from the wire bytes in the
    // buffer.
    if (h.chunked) {
        hm->body = HttpStr{chunk_body.data(), chunk_body.size()};
        hm->message = hm->head;
    } else {
        hm->body = HttpStr{base + h.head_len, body_avail};
        hm->message = HttpStr{base, h.head_len + body_avail};
    }
}

// After a failure the parser state and all pending input are dropped; a server queues a short
// reply with Connection: close, while a client raises HttpEvError. Either way the connection
// drains and then closes.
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
        // Content-Length counts the status text plus the newline written after it.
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

// Each pass of the loop handles one message, so several pipelined requests in one buffer are all
// answered from a single read.
void Conn::process_input() {
    const bool request = kind == Kind::Server;
    while (!closed && !pub.is_closing) {
        HttpIobuf& io = pub.recv;
        if (pub.is_raw) {
            // In raw mode the handler gets the whole buffer and consumes it with http_iobuf_del();
            // only one event is sent per call.
            if (io.len > 0) emit(HttpEvRead, &io);
            return;
        }
        if (ws || ws_pending || stop_parsing || file_body) return;
        if (!have_head) {
            // An empty buffer between messages stops the head time-out from running.
            if (io.len == 0) {
                head_pending = false;
                return;
            }
            if (!first_line_ok(io.buf, io.len, request)) {
                fail(400);
                return;
            }
            // A new parser is made for each message; the body is left unlimited here and checked
            // after the headers event.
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
            parser->base->base = reinterpret_cast<const char*>(io.buf);
            error_code ec;
            // Nothing is consumed until the head is complete, so on each read the whole buffer is
            // offered again from its start.
            size_t used = parser->with(
                [&](auto& p) { return p.put(asio::const_buffer(io.buf, io.len), ec); });
            if (ec == http::error::need_more) {
                // Checking the buffer length as well means a head that keeps growing gets 431 even
                // before Beast reports header_limit.
                if (io.len > opts.max_head) {
                    fail(431);
                    return;
                }
                // The head timer starts at the first partial head and later reads do not restart
                // it.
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
            head_pending = false;
            have_head = true;
            // `used` is the head length including its final empty line.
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
            // With Content-Length 100 and 40 body bytes present, avail is 40; with 150 bytes
            // present (a pipelined request follows), it is 100.
            if (!head.chunked && head.content_length > 0) {
                avail = std::min<size_t>(io.len - used, (size_t)head.content_length);
            }
            HttpMessage hm;
            fill_message(&hm, head, reinterpret_cast<const char*>(io.buf), avail);
            // stage and msg_raw_len stay set only while the handler runs, for calls it makes
            // during the event.
            stage = Stage::Hdrs;
            msg_raw_len = used;
            emit(HttpEvHttpHdrs, &hm);
            stage = Stage::None;
            // Looping again lets raw mode deliver the bytes that are already here at once.
            if (closed || pub.is_closing || pub.is_raw || ws_pending) continue;
            if (pub.is_draining) {
                // The handler answered from the head alone; the rest of the request is unused.
                stop_parsing = true;
                io.len = 0;
                return;
            }
            // Bodies with a length are checked only now, after a handler had the chance to take
            // the connection over; chunked bodies are limited through chunk_limit.
            if (!head.chunked && head.content_length > (int64_t)opts.max_body) {
                fail(413);
                return;
            }
            // 100 Continue is sent only when nothing else is queued and a body is expected but not
            // yet all here.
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
                    // Eager mode makes put() go through the chunked body, handing decoded data to
                    // on_chunk_body_impl().
                    p.eager(true);
                    used = p.put(asio::const_buffer(io.buf + head.head_len, io.len - head.head_len),
                                 ec);
                });
                // Removing the consumed chunk framing keeps the head at the front of the buffer
                // and any later bytes right after it.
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
            // Waits until the whole body with the announced length is in the buffer.
            if (io.len < msg_len) return;
        } else {
            // A response delimited by the end of the connection.
            if (io.len - head.head_len > opts.max_body) {
                fail(413);
                return;
            }
            if (!eof) return;
            msg_len = io.len;
        }
        HttpMessage hm;
        fill_message(&hm, head, reinterpret_cast<const char*>(io.buf), msg_len - head.head_len);
        if (head.chunked) hm.message = HttpStr{reinterpret_cast<const char*>(io.buf), msg_len};
        stage = Stage::Msg;
        msg_raw_len = msg_len;
        bool keep_alive = head.keep_alive;
        // A request that does not keep the connection alive is marked to close once its reply is
        // sent.
        if (!keep_alive && request) close_after_reply = true;
        emit(HttpEvHttpMsg, &hm);
        stage = Stage::None;
        if (closed) return;
        // A raw or upgrading handler owns the buffer; otherwise the message is removed and a
        // pipelined one moves to the front.
        if (!pub.is_raw && !ws_pending) http_iobuf_del(&io, 0, msg_len);
        have_head = false;
        parser.reset();
        chunk_body.clear();
        if (ws_pending) return;
        // A message that closes the connection stops parsing, and later bytes are discarded.
        if ((!keep_alive || pub.is_draining) && !pub.is_raw) {
            // Answer this one, then close; anything after it is not read.
            stop_parsing = true;
            io.len = 0;
            return;
        }
    }
}

// Reads and discards the peer's bytes until the read fails, EOF included, then closes the socket
// and removes the connection from the manager's lingering set.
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
