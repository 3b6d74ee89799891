// Private state of the HTTP layer, shared by its translation units only. This is the one place
// where Boost.Asio and Boost.Beast types appear; nothing outside lib/http includes it.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <chrono>
#include <cstdarg>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "http/http.h"
#include "http/http_serve.h"
#include "mirt/core/check.h"

namespace http_impl {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using error_code = boost::system::error_code;

// Where the fields of a parsed head sit, as offsets from the start of the receive buffer, so
// that they survive a reallocation of the buffer.
struct Span {
    uint32_t off = 0;
    uint32_t len = 0;
};

struct ParsedHead {
    Span method, uri, query, proto, reason;
    int status = 0;
    Span names[HTTP_MAX_HEADERS];
    Span values[HTTP_MAX_HEADERS];
    size_t count = 0;
    size_t head_len = 0;
    int64_t content_length = -1;
    bool chunked = false;
    bool keep_alive = true;
    bool no_body = false;  // complete at the end of the head
};

class Parser;  // Beast parser wrapper, defined in http_input.cpp

// Larger receive, send and websocket buffers are released when they run empty.
constexpr size_t kKeepCapacity = 16384;
// Pipelined input held back while a file body is being sent.
constexpr size_t kFileInputHold = 16384;

enum class Kind : uint8_t { Listener, Server, Client, Wakeup };

struct WsFrame {
    HttpWsOp op;
    std::string data;
};

using WsStream = beast::websocket::stream<tcp::socket&>;

struct Conn : std::enable_shared_from_this<Conn> {
    explicit Conn(HttpMgr* m, Kind k);
    ~Conn();

    HttpConn pub{};
    HttpMgr* mgr;
    Kind kind;
    HttpListenOpts opts{};
    std::shared_ptr<Conn> listener;  // accepted connections: their listener
    uint32_t active = 0;             // listeners: accepted connections open

    std::optional<tcp::acceptor> acceptor;
    // A listener over sockets opened elsewhere: our duplicates of them, watched for clients.
    std::vector<std::unique_ptr<asio::posix::stream_descriptor>> watch;
    std::vector<int> watch_fds;  // the owner's descriptors, passed to accept_fn
    HttpAcceptFn accept_fn = nullptr;
    void* accept_ctx = nullptr;
    tcp::socket socket;
    std::optional<tcp::resolver> resolver;

    // Output.
    std::string out;       // queued, not yet handed to the socket
    std::string inflight;  // being written
    bool writing = false;

    // A reply body read from a file as the socket takes it; input waits until it is sent.
    struct FileBody {
        const HttpFs* fs;
        void* fd;
        uint64_t remaining;
    };
    std::optional<FileBody> file_body;

    // Input.
    bool reading = false;
    bool eof = false;
    bool stop_parsing = false;  // after an error, a non-keep-alive request or an upgrade
    bool close_after_reply = false;
    std::unique_ptr<Parser> parser;
    ParsedHead head;
    bool have_head = false;
    std::string chunk_body;  // decoded chunked body
    enum class Stage : uint8_t { None, Hdrs, Msg } stage = Stage::None;
    size_t msg_raw_len = 0;  // bytes of the current message in the receive buffer

    // Time-outs.
    Clock::time_point last_io;
    Clock::time_point head_started;
    bool head_pending = false;
    uint32_t idle_timeout_ms = 0;
    uint32_t head_timeout_ms = 0;
    Clock::time_point linger_until;
    std::unique_ptr<char[]> linger_buf;

    // Websocket.
    std::unique_ptr<WsStream> ws;
    bool ws_pending = false;  // upgrade requested, handshake not yet started
    std::string ws_head;      // copy of the upgrade request head for HttpEvWsOpen
    ParsedHead ws_parsed;
    std::string ws_target;
    std::string ws_extra;
    std::deque<WsFrame> ws_queue;
    WsFrame ws_inflight;
    bool ws_writing = false;
    bool ws_close_sent = false;
    Clock::time_point ws_close_deadline;
    beast::flat_buffer ws_buf;

    bool dirty = false;
    bool closed = false;     // HttpEvClose delivered
    bool lingering = false;  // socket half-closed, waiting for the peer's end

    void emit(HttpEvent ev, void* data);
    void mark_dirty();

    // http_input.cpp
    void start_read();
    void on_read(const error_code& ec, size_t n);
    void process_input();
    void fail(int status);
    void fill_message(HttpMessage* hm, const ParsedHead& h, const char* base, size_t body_avail);
    size_t buffered() const;
    void linger_read();
    // http_output.cpp
    void flush();
    void file_body_refill();
    void file_body_end();
    // http_ws.cpp
    void ws_start_accept();
    void ws_flush();
    void ws_read();
};

// Closes a connection now: delivers HttpEvClose and releases its socket (half-closing it first
// when `graceful`, so that a final reply is not cut off by a reset).
void conn_close_now(Conn* c, bool graceful);
// Queues a reply head with `headers` and a Content-Length of `size`, then the body read from
// `fd` piece by piece as the socket takes it. The file is closed when done.
void reply_file(Conn* c, int status, const std::string& headers, const HttpFs* fs, void* fd,
                uint64_t size);

}  // namespace http_impl

struct HttpTimer : std::enable_shared_from_this<HttpTimer> {
    HttpTimer(HttpMgr* m);
    HttpMgr* mgr;
    boost::asio::steady_timer timer;
    uint32_t ms = 0;
    bool repeat = false;
    HttpTimerFn fn = nullptr;
    void* arg = nullptr;
    uint64_t gen = 0;
    void arm(uint32_t delay_ms);
};

struct HttpMgr {
    HttpMgr();
    boost::asio::io_context io{1};
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work;
    std::thread::id owner;
    unsigned long next_id = 1;
    std::map<unsigned long, std::shared_ptr<http_impl::Conn>> conns;
    std::unordered_set<std::shared_ptr<http_impl::Conn>> lingering;
    std::vector<std::shared_ptr<http_impl::Conn>> dirty;
    std::map<HttpTimer*, std::shared_ptr<HttpTimer>> timers;
    std::vector<http_impl::Conn*> poll_snapshot;
    boost::asio::steady_timer sweep_timer;
    bool sweep_armed = false;
    uint64_t accepted = 0;
    uint64_t refused = 0;
    bool freeing = false;

    void settle();
    void arm_sweep();
    void sweep();
    std::shared_ptr<http_impl::Conn> add_conn(http_impl::Kind kind);
};

namespace http_impl {
inline Conn* impl_of(HttpConn* c) {
    return static_cast<Conn*>(c->layer);
}
inline const Conn* impl_of(const HttpConn* c) {
    return static_cast<const Conn*>(c->layer);
}
void log(int level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Appends printf-formatted text to `s`.
void append_vprintf(std::string* s, const char* fmt, va_list ap);
inline void check_owner(HttpMgr* mgr) {
    mirt_check(std::this_thread::get_id() == mgr->owner);
}
}  // namespace http_impl
