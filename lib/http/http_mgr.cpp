// The event manager: polling, timers, the cross-thread wake-up, listeners, outbound connections,
// time-outs and the end of a connection's life.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "http/http_internal.h"

using namespace http_impl;

namespace {

constexpr uint32_t kDefaultMaxConns = 64;
constexpr uint32_t kDefaultMaxHead = 16384;
// 2u << 20 is 2097152 bytes (2 MiB), the body limit used when the options leave max_body at zero.
constexpr uint32_t kDefaultMaxBody = 2u << 20;
constexpr uint32_t kDefaultIdleMs = 30000;
constexpr uint32_t kDefaultHeadMs = 10000;
// Time-outs are checked on this period only, so an expired connection may run up to 100 ms past
// its limit.
constexpr uint32_t kSweepMs = 100;
constexpr uint32_t kLingerMs = 2000;
constexpr size_t kMaxWakeup = 65536;

// These are process-wide and shared by every manager; at the default level 1, level-2 messages
// such as "listening on" are dropped until http_log_set raises it.
int g_log_level = 1;
HttpLogFn g_log_fn = nullptr;
void* g_log_ctx = nullptr;

// Zero fields take the defaults above, so a null `in` yields 64 connections, a 16384-byte head, a
// 30000 ms idle limit and a 10000 ms head limit. no_timeouts is applied after the defaults, so
// both time-outs end at zero even when they were given.
HttpListenOpts resolve_opts(const HttpListenOpts* in) {
    HttpListenOpts o = in ? *in : HttpListenOpts{};
    if (o.max_conns == 0) o.max_conns = kDefaultMaxConns;
    if (o.max_head == 0) o.max_head = kDefaultMaxHead;
    if (o.max_body == 0) o.max_body = kDefaultMaxBody;
    if (o.idle_timeout_ms == 0) o.idle_timeout_ms = kDefaultIdleMs;
    if (o.head_timeout_ms == 0) o.head_timeout_ms = kDefaultHeadMs;
    if (o.no_timeouts) o.idle_timeout_ms = o.head_timeout_ms = 0;
    return o;
}

void set_addr(HttpAddr* a, const tcp::endpoint& ep) {
    // Zeroing first leaves the last 12 bytes of ip empty and is_ip6 false for an IPv4 endpoint.
    memset(a, 0, sizeof(*a));
    a->port = ep.port();
    if (ep.address().is_v4()) {
        auto b = ep.address().to_v4().to_bytes();
        memcpy(a->ip, b.data(), 4);
    } else {
        auto b = ep.address().to_v6().to_bytes();
        memcpy(a->ip, b.data(), 16);
        a->is_ip6 = true;
    }
}

// Splits "http://host:port/..." or "host:port" into host and port. "[v6]:port" is accepted.
bool split_url(const char* url, std::string* host, uint16_t* port) {
    std::string s(url);
    if (s.rfind("http://", 0) == 0) s = s.substr(7);
    if (s.rfind("ws://", 0) == 0) s = s.substr(5);
    size_t slash = s.find('/');
    if (slash != std::string::npos) s = s.substr(0, slash);
    size_t colon;
    if (!s.empty() && s[0] == '[') {
        size_t close = s.find(']');
        if (close == std::string::npos) return false;
        *host = s.substr(1, close - 1);
        colon = close + 1;
        if (colon >= s.size() || s[colon] != ':') return false;
    } else {
        colon = s.rfind(':');
        if (colon == std::string::npos) return false;
        *host = s.substr(0, colon);
    }
    std::string p = s.substr(colon + 1);
    if (p.empty() || p.size() > 5 || p.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    unsigned long v = strtoul(p.c_str(), nullptr, 10);
    if (v > 65535) return false;
    *port = (uint16_t)v;
    if (host->empty()) *host = "0.0.0.0";
    return true;
}

// Declared ahead because on_accept and the retry timer both start acceptance again.
void start_accept(const std::shared_ptr<Conn>& l);

// Sets up an accepted connection of listener `l`. `peer` replaces the socket's remote address
// when given.
void adopt_accepted(const std::shared_ptr<Conn>& l, tcp::socket sock, const HttpAddr* peer) {
    HttpMgr* mgr = l->mgr;
    // Over the limit the client is closed at once and only counted; no event reaches the handler.
    if (l->active >= l->opts.max_conns) {
        mgr->refused++;
        error_code ignored;
        sock.close(ignored);
        return;
    }
    mgr->accepted++;
    auto c = mgr->add_conn(Kind::Server);
    c->socket = std::move(sock);
    error_code ignored;
    c->socket.set_option(tcp::no_delay(true), ignored);
    tcp::endpoint rem = c->socket.remote_endpoint(ignored);
    tcp::endpoint loc = c->socket.local_endpoint(ignored);
    set_addr(&c->pub.rem, rem);
    set_addr(&c->pub.loc, loc);
    // For sockets handed over by an accept_fn, the peer it reports replaces the socket's own
    // remote address, and the local port is the one given to http_listen_fds.
    if (peer != nullptr) {
        c->pub.rem = *peer;
        c->pub.loc.port = l->pub.loc.port;
    }
    c->pub.fn = l->pub.fn;
    c->pub.fn_data = l->pub.fn_data;
    c->opts = l->opts;
    c->idle_timeout_ms = l->opts.idle_timeout_ms;
    c->head_timeout_ms = l->opts.head_timeout_ms;
    c->listener = l;
    l->active++;
    // The idle limit counts from acceptance, and the shared sweep timer is started only when this
    // connection has a limit.
    c->last_io = Clock::now();
    if (c->idle_timeout_ms || c->head_timeout_ms) mgr->arm_sweep();
    c->emit(HttpEvAccept, nullptr);
    // The HttpEvAccept handler may already have closed the connection; then no read is started,
    // and the settle below closes it.
    if (!c->pub.is_closing) c->start_read();
    mgr->settle();
}

void on_accept(const std::shared_ptr<Conn>& l, const error_code& ec, tcp::socket sock) {
    HttpMgr* mgr = l->mgr;
    if (l->closed) return;
    if (ec) {
        // operation_aborted means the acceptor was closed, which ends the accept loop.
        if (ec == asio::error::operation_aborted) return;
        // Out of descriptors or a peer that vanished: try again shortly instead of spinning.
        log(1, "accept: %s", ec.message().c_str());
        // The lambda holds `t`, which keeps the timer object alive until it fires; after 50 ms
        // acceptance resumes unless the listener has closed.
        auto t = std::make_shared<asio::steady_timer>(mgr->io, std::chrono::milliseconds(50));
        t->async_wait([l, t](const error_code&) {
            if (!l->closed) start_accept(l);
        });
        return;
    }
    adopt_accepted(l, std::move(sock), nullptr);
    start_accept(l);
}

// Waits for clients on one of the sockets of a listener made by http_listen_fds().
void watch_fd(const std::shared_ptr<Conn>& l, size_t index) {
    // Readiness is awaited on our duplicate, but clients are taken through accept_fn on the
    // owner's descriptor. accept_fn is called until it returns a negative value, so one wake-up
    // adopts every waiting client. An error other than abort stops watching this socket for good,
    // since the wait is not re-armed.
    l->watch[index]->async_wait(
        asio::posix::stream_descriptor::wait_read, [l, index](const error_code& ec) {
            if (l->closed || ec == asio::error::operation_aborted) return;
            if (ec) {
                log(1, "accept wait: %s", ec.message().c_str());
                return;
            }
            for (;;) {
                HttpAddr peer{};
                const int fd = l->accept_fn(l->accept_ctx, l->watch_fds[index], &peer);
                if (fd < 0) break;
                tcp::socket sock(l->mgr->io);
                error_code aec;
                // The socket family comes from peer.is_ip6, which accept_fn fills in.
                sock.assign(peer.is_ip6 ? tcp::v6() : tcp::v4(), fd, aec);
                if (aec) {
                    ::close(fd);
                    continue;
                }
                adopt_accepted(l, std::move(sock), &peer);
                // A handler may have closed the listener during HttpEvAccept; returning here
                // leaves the wait un-armed.
                if (l->closed) return;
            }
            watch_fd(l, index);
        });
}

void start_accept(const std::shared_ptr<Conn>& l) {
    // Only one accept is pending at a time; on_accept starts the next.
    l->acceptor->async_accept(
        [l](const error_code& ec, tcp::socket sock) { on_accept(l, ec, std::move(sock)); });
}

void connect_failed(const std::shared_ptr<Conn>& c, const error_code& ec) {
    if (c->closed) return;
    // The message text lives only during the HttpEvError call; the connection is then marked
    // closing, so settle delivers HttpEvClose.
    std::string text = ec.message();
    c->emit(HttpEvError, (void*)text.c_str());
    c->pub.is_closing = true;
    c->mark_dirty();
    c->mgr->settle();
}

}  // namespace

void http_impl::log(int level, const char* fmt, ...) {
    // Messages are filtered before formatting and cut to 511 characters by vsnprintf.
    if (level > g_log_level || g_log_fn == nullptr) return;
    char line[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof(line), fmt, ap);
    va_end(ap);
    g_log_fn(level, line, g_log_ctx);
}

void http_log_set(int level, HttpLogFn fn, void* ctx) {
    g_log_level = level;
    g_log_fn = fn;
    g_log_ctx = ctx;
}

// --- Connections --------------------------------------------------------------------------

void Conn::emit(HttpEvent ev, void* data) {
    // A connection without a handler drops its events silently.
    if (pub.fn != nullptr) pub.fn(&pub, ev, data);
}

void Conn::mark_dirty() {
    // The flag keeps a connection from entering the dirty list twice, and a closed one is never
    // queued; the shared_ptr keeps it alive until settle runs.
    if (dirty || closed) return;
    dirty = true;
    mgr->dirty.push_back(shared_from_this());
}

void http_impl::conn_close_now(Conn* c, bool graceful) {
    if (c->closed) return;
    // `keep` holds the connection while conns.erase below may drop the last other owner.
    auto keep = c->shared_from_this();
    HttpMgr* mgr = c->mgr;
    // is_closing is set before HttpEvClose and closed after it, so the handler sees a closing
    // connection and emit still reaches it.
    c->pub.is_closing = true;
    c->emit(HttpEvClose, nullptr);
    c->closed = true;
    if (c->listener) {
        // Freeing a slot lets the listener accept another client under max_conns.
        c->listener->active--;
        c->listener.reset();
    }
    error_code ignored;
    if (c->acceptor) c->acceptor->close(ignored);
    for (auto& w : c->watch) w->close(ignored);
    c->watch.clear();
    if (c->file_body) c->file_body_end();
    if (c->resolver) c->resolver->cancel();
    // Websocket connections and every close during http_mgr_free skip lingering and close the
    // socket at once.
    if (graceful && c->socket.is_open() && !c->ws && !mgr->freeing) {
        // Half-close and read until the peer closes too, so that a reply followed by a close
        // is not turned into a reset by unread input.
        c->socket.shutdown(tcp::socket::shutdown_send, ignored);
        c->lingering = true;
        // The lingering connection stays in mgr->lingering until sweep closes its socket, at the
        // latest 2000 ms from now.
        c->linger_until = Clock::now() + std::chrono::milliseconds(kLingerMs);
        mgr->lingering.insert(keep);
        mgr->arm_sweep();
        c->linger_read();
    } else {
        c->socket.close(ignored);
    }
    c->out.clear();
    c->out.shrink_to_fit();
    c->ws_queue.clear();
    c->chunk_body.clear();
    c->chunk_body.shrink_to_fit();
    // After this the connection lives only through `keep`, the lingering set or handlers still
    // pending on it.
    mgr->conns.erase(c->pub.id);
}

std::shared_ptr<Conn> HttpMgr::add_conn(Kind kind) {
    auto c = std::make_shared<Conn>(this, kind);
    // Ids start at 1 and increase with each connection.
    c->pub.id = next_id++;
    conns.emplace(c->pub.id, c);
    return c;
}

// Runs after every batch of events: sends what handlers queued and closes what they closed.
void HttpMgr::settle() {
    // Flushing and closing can mark more connections dirty, so the list is swapped out and
    // processed again until it stays empty. The flag is cleared first so that a connection can
    // queue itself again.
    while (!dirty.empty()) {
        std::vector<std::shared_ptr<Conn>> batch;
        batch.swap(dirty);
        for (auto& c : batch) {
            c->dirty = false;
            if (c->closed) continue;
            if (c->pub.is_closing) {
                conn_close_now(c.get(), false);
                continue;
            }
            // Connections upgraded, upgrading or awaiting the handshake send through the websocket
            // path.
            if (c->pub.is_websocket || c->ws || c->ws_pending) {
                c->ws_flush();
            } else {
                c->flush();
            }
            bool idle_out = !c->writing && c->out.empty() && !c->ws_writing &&
                            c->ws_queue.empty() && !c->file_body;
            // A draining connection closes gracefully only once nothing is queued, in flight or
            // left of a file body.
            if (c->pub.is_draining && idle_out && !c->ws_pending && !c->closed) {
                conn_close_now(c.get(), true);
            }
        }
    }
}

// --- Time-outs ------------------------------------------------------------------------------

void HttpMgr::arm_sweep() {
    // One timer serves all connections; the flag keeps waits from stacking, and a cancelled wait
    // (http_mgr_free) does not sweep.
    if (sweep_armed) return;
    sweep_armed = true;
    sweep_timer.expires_after(std::chrono::milliseconds(kSweepMs));
    sweep_timer.async_wait([this](const error_code& ec) {
        sweep_armed = false;
        if (ec) return;
        sweep();
    });
}

// Expired connections are collected first and acted on after the walk, so the map is not changed
// while it is iterated.
void HttpMgr::sweep() {
    auto now = Clock::now();
    bool need = false;
    std::vector<std::shared_ptr<Conn>> expired_head, expired_idle;
    for (auto& [id, c] : conns) {
        if (c->kind != Kind::Server && c->kind != Kind::Client) continue;
        if (c->closed) continue;
        // Websocket connections are timed only while a close frame they sent awaits its reply.
        if (c->pub.is_websocket) {
            if (c->ws_close_sent) {
                need = true;
                if (now >= c->ws_close_deadline) expired_idle.push_back(c);
            }
            continue;
        }
        if (c->idle_timeout_ms == 0 && c->head_timeout_ms == 0) continue;
        need = true;
        // The head limit takes precedence: with 10000 ms, a head begun at t that is still pending
        // at t + 10.05 s is failed with 408 rather than closed as idle.
        if (c->head_timeout_ms && c->head_pending && !c->stop_parsing &&
            now - c->head_started > std::chrono::milliseconds(c->head_timeout_ms)) {
            expired_head.push_back(c);
        } else if (c->idle_timeout_ms &&
                   now - c->last_io > std::chrono::milliseconds(c->idle_timeout_ms)) {
            expired_idle.push_back(c);
        }
    }
    for (auto& c : expired_head) {
        log(2, "conn %lu: request head time-out", c->pub.id);
        c->fail(408);
    }
    for (auto& c : expired_idle) {
        log(2, "conn %lu: idle time-out", c->pub.id);
        c->pub.is_closing = true;
        c->mark_dirty();
    }
    std::vector<std::shared_ptr<Conn>> done;
    for (auto& c : lingering) {
        // A lingering socket is released after its deadline, or earlier once it is no longer open.
        if (now >= c->linger_until || !c->socket.is_open()) done.push_back(c);
    }
    for (auto& c : done) {
        error_code ignored;
        c->socket.close(ignored);
        lingering.erase(c);
    }
    settle();
    // The sweep keeps re-arming while any connection has a time-out or lingers; otherwise it stops
    // until arm_sweep is called again.
    if (need || !lingering.empty()) arm_sweep();
}

// --- Manager --------------------------------------------------------------------------------

HttpMgr::HttpMgr() : sweep_timer(io) {}

HttpMgr* http_mgr_init() {
    auto* mgr = new HttpMgr();
    // Calls that check_owner must come from this thread. The work guard keeps the context from
    // running out of work, so run_one_for waits for the full delay instead of returning at once.
    mgr->owner = std::this_thread::get_id();
    mgr->work.emplace(mgr->io.get_executor());
    return mgr;
}

void http_mgr_free(HttpMgr* mgr) {
    mirt_check(mgr != nullptr);
    check_owner(mgr);
    // `freeing` makes conn_close_now skip lingering; each close erases from conns, so the loop
    // always takes the first entry.
    mgr->freeing = true;
    while (!mgr->conns.empty()) {
        auto c = mgr->conns.begin()->second;
        conn_close_now(c.get(), false);
    }
    for (auto& c : mgr->lingering) {
        error_code ignored;
        c->socket.close(ignored);
    }
    mgr->lingering.clear();
    mgr->timers.clear();
    mgr->dirty.clear();
    error_code ignored;
    mgr->sweep_timer.cancel();
    mgr->work.reset();
    // Let cancelled operations finish so that every handler releases what it holds.
    mgr->io.restart();
    mgr->io.poll();
    delete mgr;
}

void http_mgr_poll(HttpMgr* mgr, uint32_t ms) {
    mirt_check(mgr != nullptr);
    check_owner(mgr);
    if (mgr->io.stopped()) mgr->io.restart();
    // ms == 0 runs only handlers already ready; otherwise it waits up to ms for one and then runs
    // any others that became ready.
    if (ms == 0) {
        mgr->io.poll();
    } else if (mgr->io.run_one_for(std::chrono::milliseconds(ms)) > 0) {
        mgr->io.poll();
    }
    uint64_t now = http_mgr_millis(mgr);
    mgr->poll_snapshot.clear();
    // The snapshot is fixed before any handler runs, so connections they open wait until the next
    // poll; every kind, listeners and wake-up handles included, gets HttpEvPoll with the time in
    // milliseconds.
    for (auto& [id, c] : mgr->conns) mgr->poll_snapshot.push_back(c.get());
    for (Conn* c : mgr->poll_snapshot) {
        if (!c->closed) c->emit(HttpEvPoll, &now);
    }
    mgr->settle();
}

// This is the one call without check_owner: the bytes are copied and posted, and the event reaches
// the connection on the owner's thread during a later poll. An unknown or closed id drops the data
// although true was returned; only payloads over 65536 bytes give false.
bool http_mgr_wakeup(HttpMgr* mgr, unsigned long conn_id, const void* data, size_t len) {
    mirt_check(mgr != nullptr);
    if (len > kMaxWakeup) return false;
    std::string bytes(static_cast<const char*>(data), len);
    asio::post(mgr->io, [mgr, conn_id, bytes = std::move(bytes)]() {
        auto it = mgr->conns.find(conn_id);
        if (it == mgr->conns.end()) return;
        auto c = it->second;
        if (c->closed) return;
        HttpStr s{bytes.data(), bytes.size()};
        c->emit(HttpEvWakeup, &s);
        mgr->settle();
    });
    return true;
}

HttpMgrStats http_mgr_stats(HttpMgr* mgr) {
    check_owner(mgr);
    HttpMgrStats st{};
    st.conns = mgr->conns.size();
    // Lingering connections are counted as well, since they are no longer in conns.
    for (auto& [id, c] : mgr->conns) st.buffered += c->buffered();
    for (auto& c : mgr->lingering) st.buffered += c->buffered();
    st.accepted = mgr->accepted;
    st.refused = mgr->refused;
    return st;
}

uint64_t http_mgr_millis(HttpMgr*) {
    // A steady clock with an arbitrary epoch: good for intervals, not wall time.
    return (uint64_t)std::chrono::duration_cast<std::chrono::milliseconds>(
               Clock::now().time_since_epoch())
        .count();
}

// --- Listeners and outbound connections -----------------------------------------------------

HttpConn* http_listen(HttpMgr* mgr, const char* url, const HttpListenOpts* opts,
                      HttpEventHandler fn, void* fn_data) {
    mirt_check(mgr != nullptr && url != nullptr);
    check_owner(mgr);
    std::string host;
    uint16_t port = 0;
    if (!split_url(url, &host, &port)) {
        log(1, "listen: bad address %s", url);
        return nullptr;
    }
    error_code ec;
    // The host must be a literal address here; unlike http_connect, names are not resolved.
    auto addr = asio::ip::make_address(host, ec);
    if (ec) {
        log(1, "listen: bad host %s", host.c_str());
        return nullptr;
    }
    auto l = mgr->add_conn(Kind::Listener);
    l->acceptor.emplace(mgr->io);
    tcp::endpoint ep(addr, port);
    l->acceptor->open(ep.protocol(), ec);
    if (!ec) l->acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) l->acceptor->bind(ep, ec);
    if (!ec) l->acceptor->listen(asio::socket_base::max_listen_connections, ec);
    // Any failed step drops the listener without an event.
    if (ec) {
        log(1, "listen %s: %s", url, ec.message().c_str());
        l->closed = true;
        mgr->conns.erase(l->pub.id);
        return nullptr;
    }
    // Read back from the acceptor, so a listener on port 0 reports the port it was given.
    set_addr(&l->pub.loc, l->acceptor->local_endpoint(ec));
    l->pub.is_listening = true;
    l->pub.fn = fn;
    l->pub.fn_data = fn_data;
    l->opts = resolve_opts(opts);
    start_accept(l);
    log(2, "listening on %s:%u", host.c_str(), l->pub.loc.port);
    return &l->pub;
}

HttpConn* http_listen_fds(HttpMgr* mgr, const int* fds, size_t count, uint16_t port,
                          HttpAcceptFn accept, void* accept_ctx, const HttpListenOpts* opts,
                          HttpEventHandler fn, void* fn_data) {
    mirt_check(mgr != nullptr && accept != nullptr && (fds != nullptr || count == 0));
    check_owner(mgr);
    // Zero sockets create nothing.
    if (count == 0) return nullptr;
    auto l = mgr->add_conn(Kind::Listener);
    for (size_t i = 0; i < count; i++) {
        // A duplicate of the owner's socket: closing ours leaves theirs open.
        const int dup = fcntl(fds[i], F_DUPFD_CLOEXEC, 0);
        error_code ec;
        auto d = std::make_unique<asio::posix::stream_descriptor>(mgr->io);
        if (dup >= 0) d->assign(dup, ec);
        // One socket that cannot be duplicated or watched undoes the whole listener, closing the
        // duplicates made so far.
        if (dup < 0 || ec) {
            log(1, "listen: cannot watch socket %d", fds[i]);
            // If assign failed, the duplicate has no owner yet and is closed here.
            if (dup >= 0 && !d->is_open()) ::close(dup);
            error_code ignored;
            for (auto& w : l->watch) w->close(ignored);
            l->closed = true;
            mgr->conns.erase(l->pub.id);
            return nullptr;
        }
        l->watch.push_back(std::move(d));
        l->watch_fds.push_back(fds[i]);
    }
    l->accept_fn = accept;
    l->accept_ctx = accept_ctx;
    // The port is recorded, not bound: it is reported in loc and copied to accepted connections.
    l->pub.loc.port = port;
    l->pub.is_listening = true;
    l->pub.fn = fn;
    l->pub.fn_data = fn_data;
    l->opts = resolve_opts(opts);
    for (size_t i = 0; i < count; i++) watch_fd(l, i);
    log(2, "listening on port %u (%zu sockets)", port, count);
    return &l->pub;
}

HttpConn* http_connect_fd(HttpMgr* mgr, int fd, HttpEventHandler fn, void* fn_data) {
    mirt_check(mgr != nullptr);
    check_owner(mgr);
    auto c = mgr->add_conn(Kind::Client);
    error_code ec;
    sockaddr_storage ss{};
    socklen_t len = sizeof(ss);
    // getsockname fails on a descriptor that is not a socket, and its address family chooses v4 or
    // v6.
    if (fd < 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
        c->closed = true;
        mgr->conns.erase(c->pub.id);
        return nullptr;
    }
    c->socket.assign(ss.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), fd, ec);
    if (!ec) c->socket.non_blocking(true, ec);
    if (ec) {
        c->closed = true;
        mgr->conns.erase(c->pub.id);
        return nullptr;
    }
    c->pub.is_client = true;
    c->pub.fn = fn;
    c->pub.fn_data = fn_data;
    c->opts = resolve_opts(nullptr);
    c->opts.idle_timeout_ms = c->opts.head_timeout_ms = 0;
    error_code ignored;
    c->socket.set_option(tcp::no_delay(true), ignored);
    set_addr(&c->pub.rem, c->socket.remote_endpoint(ignored));
    set_addr(&c->pub.loc, c->socket.local_endpoint(ignored));
    // HttpEvConnect is posted, so it arrives from the event loop after the caller holds the
    // returned handle.
    asio::post(mgr->io, [c]() {
        if (c->closed) return;
        c->last_io = Clock::now();
        c->emit(HttpEvConnect, nullptr);
        if (!c->pub.is_closing) c->start_read();
        c->mgr->settle();
    });
    return &c->pub;
}

HttpConn* http_connect(HttpMgr* mgr, const char* url, HttpEventHandler fn, void* fn_data) {
    mirt_check(mgr != nullptr && url != nullptr);
    check_owner(mgr);
    auto c = mgr->add_conn(Kind::Client);
    c->pub.is_client = true;
    c->pub.fn = fn;
    c->pub.fn_data = fn_data;
    c->opts = resolve_opts(nullptr);
    // Outbound connections have neither time-out.
    c->opts.idle_timeout_ms = c->opts.head_timeout_ms = 0;
    std::string host;
    uint16_t port = 0;
    if (!split_url(url, &host, &port)) {
        // Reported on the next event batch, like any other connection failure.
        asio::post(mgr->io, [c]() { connect_failed(c, asio::error::invalid_argument); });
        return &c->pub;
    }
    // Used by both the literal-address and the resolved path; reading starts only after
    // HttpEvConnect and only if the handler left the connection open.
    auto on_connected = [c](const error_code& ec) {
        if (c->closed) return;
        if (ec) {
            connect_failed(c, ec);
            return;
        }
        error_code ignored;
        c->socket.set_option(tcp::no_delay(true), ignored);
        set_addr(&c->pub.rem, c->socket.remote_endpoint(ignored));
        set_addr(&c->pub.loc, c->socket.local_endpoint(ignored));
        c->last_io = Clock::now();
        c->emit(HttpEvConnect, nullptr);
        if (!c->pub.is_closing) c->start_read();
        c->mgr->settle();
    };
    error_code ec;
    auto addr = asio::ip::make_address(host, ec);
    // A literal address connects directly and sets rem before the attempt; a name is resolved and
    // each result is tried in turn.
    if (!ec) {
        tcp::endpoint ep(addr, port);
        set_addr(&c->pub.rem, ep);
        c->socket.async_connect(ep, on_connected);
    } else {
        // The resolver is kept in the connection so that conn_close_now can cancel it.
        c->resolver.emplace(mgr->io);
        c->resolver->async_resolve(
            host, std::to_string(port),
            [c, on_connected](const error_code& rec, tcp::resolver::results_type results) {
                if (c->closed) return;
                if (rec) {
                    connect_failed(c, rec);
                    return;
                }
                asio::async_connect(c->socket, results,
                                    [on_connected](const error_code& cec, const tcp::endpoint&) {
                                        on_connected(cec);
                                    });
            });
    }
    return &c->pub;
}

HttpConn* http_wakeup_conn(HttpMgr* mgr, HttpEventHandler fn, void* fn_data) {
    mirt_check(mgr != nullptr);
    check_owner(mgr);
    // A handle with no socket: http_send refuses it, yet it gets HttpEvPoll and can be the target
    // of http_mgr_wakeup.
    auto c = mgr->add_conn(Kind::Wakeup);
    c->pub.fn = fn;
    c->pub.fn_data = fn_data;
    return &c->pub;
}

void http_conn_drain(HttpConn* c) {
    check_owner(c->mgr);
    // The close happens in settle, once all output has been written.
    c->is_draining = true;
    impl_of(c)->mark_dirty();
}

void http_conn_close(HttpConn* c) {
    check_owner(c->mgr);
    // The next settle closes without lingering and discards unsent output.
    c->is_closing = true;
    impl_of(c)->mark_dirty();
}

void http_conn_set_idle_timeout(HttpConn* c, uint32_t ms) {
    check_owner(c->mgr);
    Conn* ci = impl_of(c);
    ci->idle_timeout_ms = ms;
    // last_io is reset so that the new limit counts from now; zero turns the idle limit off.
    ci->last_io = Clock::now();
    if (ms) c->mgr->arm_sweep();
}

// --- Timers ---------------------------------------------------------------------------------

HttpTimer::HttpTimer(HttpMgr* m) : mgr(m), timer(m->io) {}

void HttpTimer::arm(uint32_t delay_ms) {
    // expires_after cancels a pending wait, but a completion already queued would still run; the
    // generation check discards it. The weak_ptr lets http_timer_free destroy the timer while a
    // wait is pending.
    uint64_t my_gen = ++gen;
    timer.expires_after(std::chrono::milliseconds(delay_ms));
    std::weak_ptr<HttpTimer> weak = shared_from_this();
    timer.async_wait([weak, my_gen](const error_code& ec) {
        auto t = weak.lock();
        if (!t || ec || t->gen != my_gen) return;
        HttpMgr* mgr = t->mgr;
        // A repeating timer is re-armed before fn runs, so fn may reset or free it; the period
        // counts from this firing, so any lateness accumulates.
        if (t->repeat) t->arm(t->ms);
        t->fn(t->arg);
        mgr->settle();
    });
}

HttpTimer* http_timer_add(HttpMgr* mgr, uint32_t ms, bool repeat, HttpTimerFn fn, void* arg) {
    mirt_check(mgr != nullptr && fn != nullptr);
    check_owner(mgr);
    auto t = std::make_shared<HttpTimer>(mgr);
    t->ms = ms;
    t->repeat = repeat;
    t->fn = fn;
    t->arg = arg;
    // The manager's map owns the timer; the pointer returned is its key and stays valid until
    // http_timer_free or http_mgr_free.
    mgr->timers.emplace(t.get(), t);
    t->arm(ms);
    return t.get();
}

void http_timer_reset(HttpTimer* t, uint32_t ms) {
    check_owner(t->mgr);
    t->arm(ms);
}

void http_timer_free(HttpTimer* t) {
    check_owner(t->mgr);
    // Raising the generation also invalidates a completion already queued; after the erase, `t`
    // must not be used.
    t->gen++;
    t->timer.cancel();
    t->mgr->timers.erase(t);
}
