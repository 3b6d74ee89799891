// Websockets of a connection: the upgrade handshake through Beast, reading frames and sending
// the queued ones.
#include <boost/asio/post.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <cstring>

#include "http/http_internal.h"

using namespace http_impl;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;

namespace {

// Largest incoming message, 1 MiB. Beast fails the read of a longer one, and ws_read then marks
// the connection closing.
constexpr size_t kWsMessageMax = 1u << 20;
// How long the connection is kept after our close frame before the sweep ends it.
constexpr uint32_t kWsCloseMs = 500;

}  // namespace

bool http_ws_upgrade(HttpConn* c, const HttpMessage* hm, const char* extra_headers) {
    check_owner(c->mgr);
    Conn* ci = impl_of(c);
    // Only a server connection with a parsed request may be upgraded.
    mirt_check(ci->kind == Kind::Server && ci->stage != Conn::Stage::None);
    // The header lookup takes a non-const message, so it runs on a copy of *hm.
    HttpMessage copy = *hm;
    HttpStr* key = http_get_header(&copy, "Sec-WebSocket-Key");
    HttpStr* upgrade = http_get_header(&copy, "Upgrade");
    // A missing key, an Upgrade value other than "websocket" (in any case) or a method other than
    // GET gets 400, and the connection is set to drain.
    if (key == nullptr || upgrade == nullptr || !http_str_ieq(*upgrade, "websocket") ||
        !http_str_eq(hm->method, "GET")) {
        http_reply(c, 400, nullptr, "Bad Request\n");
        c->is_draining = true;
        return false;
    }
    // The handshake is only recorded here. The request head and its parsed offsets are saved
    // because recv is emptied below, and ws_flush starts Beast's accept once output queued earlier
    // has been written.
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

void Conn::ws_start_accept() {
    // ws_pending is cleared first so that ws_flush does not start a second accept.
    ws_pending = false;
    ws = std::make_unique<WsStream>(socket);
    ws->read_message_max(kWsMessageMax);
    // With auto_fragment off, each queued message goes out as a single frame, however large it is.
    ws->auto_fragment(false);
    // The decorator keeps its own copy of the extra headers because it runs later, during the
    // accept. Each "Name: value" line sets one response header, spaces after the colon are dropped
    // and lines without a colon are skipped: "X-A: 1\r\nX-B:2\r\n" sets X-A to "1" and X-B to "2".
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
    // Ping, pong and close frames are all reported as HttpEvWsCtl. When the peer's close arrives
    // after ours was sent, the connection is marked closing at once, and settle runs from a posted
    // job after this callback returns.
    ws->control_callback([self_raw](websocket::frame_type kind, boost::beast::string_view payload) {
        HttpWsMessage m;
        m.data = HttpStr{payload.data(), payload.size()};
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
            asio::post(mgr->io, [mgr] { mgr->settle(); });
        }
    });
    // The upgrade request is rebuilt for Beast from the saved head: method and headers come from
    // their recorded offsets, the target carries the query, and the version is fixed at 1.1.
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
    // ws_writing stays set until the accept completes, so ws_flush sends no queued frame before
    // the handshake reply.
    ws_writing = true;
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
        // HttpEvWsOpen gets the upgrade request rebuilt from the saved head, because the original
        // message's buffer has been emptied.
        self->fill_message(&hm, self->ws_parsed, self->ws_head.data(), 0);
        self->emit(HttpEvWsOpen, &hm);
        self->ws_read();
        self->mark_dirty();
        self->mgr->settle();
    });
}

void Conn::ws_read() {
    // Each completed read emits one whole message, clears the buffer and starts the next read. A
    // failed read, including one for an oversized message, marks the connection closing. m.data
    // points into ws_buf, so it is valid only during the emit.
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
        // A buffer grown past kKeepCapacity by a large message is shrunk back.
        if (self->ws_buf.capacity() > kKeepCapacity) self->ws_buf.shrink_to_fit();
        self->ws_read();
        self->mgr->settle();
    });
}

void Conn::ws_flush() {
    // There are three states. A pending handshake with no write or output outstanding starts the
    // accept. A pending handshake with output still queued flushes that output first. Otherwise at
    // most one frame is in flight, guarded by ws_writing.
    if (ws_pending && !writing && out.empty()) {
        ws_start_accept();
        return;
    }
    if (ws_pending) {
        flush();
        return;
    }
    if (!ws || ws_writing || ws_queue.empty() || closed || !pub.is_websocket) return;
    // The frame moves to ws_inflight so its bytes outlive the asynchronous write; they are cleared
    // once the write completes.
    ws_inflight = std::move(ws_queue.front());
    ws_queue.pop_front();
    ws_writing = true;
    // done reports the bytes written through HttpEvWrite; control frames report 0.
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
            // Ping and pong payloads are cut to 125 bytes, the control-frame payload limit of the
            // websocket protocol.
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
            // ws_close_sent and the deadline let the control callback or the sweep end the
            // connection after the close.
            ws_close_deadline = Clock::now() + std::chrono::milliseconds(kWsCloseMs);
            mgr->arm_sweep();
            ws->async_close(websocket::close_reason(websocket::close_code::normal),
                            [done](const error_code& ec) { done(ec); });
            break;
        default:
            // The text or binary flag is set for each frame before its write.
            ws->text(ws_inflight.op == HttpWsOpText);
            ws->async_write(asio::buffer(d),
                            [done](const error_code& ec, size_t n) { done(ec, n); });
            break;
    }
}

bool http_ws_send(HttpConn* c, const void* data, size_t len, HttpWsOp op) {
    check_owner(c->mgr);
    Conn* ci = impl_of(c);
    // Frames are accepted while the handshake is still pending, so a handler may queue them right
    // after http_ws_upgrade; they go out once the accept finishes. The data is copied into the
    // queue.
    if (ci->closed || c->is_closing || (!c->is_websocket && !ci->ws_pending)) return false;
    ci->ws_queue.push_back(WsFrame{op, std::string(static_cast<const char*>(data), len)});
    ci->mark_dirty();
    return true;
}
