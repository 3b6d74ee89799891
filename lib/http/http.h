// The HTTP connection layer: one event manager polled by one owning thread, HTTP/1.1 listeners
// and client connections, websockets, timers and a cross-thread wake-up.
//
// Every function here except http_mgr_wakeup() must be called on the manager's owning thread
// (the thread that called http_mgr_init), normally from inside an event handler or between two
// calls of http_mgr_poll(). A call from another thread is a programming error (mirt_check).
//
// Input from the network never ends in a crash: request lines and heads are capped, bodies are
// capped unless a handler takes the connection over, slow clients time out, and a listener holds
// at most a fixed number of connections at once.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

typedef struct HttpMgr HttpMgr;
typedef struct HttpTimer HttpTimer;
typedef struct HttpConn HttpConn;

// A view of bytes owned by the layer, valid only during the event that carries it.
typedef struct {
    const char* ptr;
    size_t len;
} HttpStr;

// A growable byte buffer. The receive buffer of a connection in raw mode is handed to the
// handler, which consumes what it has processed with http_iobuf_del().
typedef struct {
    uint8_t* buf;
    size_t len;   // bytes held
    size_t size;  // bytes allocated
} HttpIobuf;

typedef struct {
    uint8_t ip[16];  // IPv4 in the first four bytes, network order
    uint16_t port;   // host order
    bool is_ip6;
} HttpAddr;

enum { HTTP_MAX_HEADERS = 40 };
enum { HTTP_CONN_DATA_SIZE = 8 * sizeof(void*) };

typedef struct {
    HttpStr name;
    HttpStr value;
} HttpHeader;

// A parsed HTTP message. Requests fill method, uri, query and proto; responses fill proto,
// status and reason. `head` is the request/status line and header block with its final empty
// line; `body` is the whole body in HttpEvHttpMsg and the part received so far in
// HttpEvHttpHdrs; `message` is head and body as received (a chunked body is decoded into
// `body` only).
typedef struct {
    HttpStr method;
    HttpStr uri;     // path, without the query
    HttpStr query;   // after '?', without it; empty when absent
    HttpStr proto;   // "HTTP/1.1"
    int status;      // responses only
    HttpStr reason;  // responses only
    HttpHeader headers[HTTP_MAX_HEADERS];
    size_t header_count;
    HttpStr head;
    HttpStr body;
    HttpStr message;
    int64_t content_length;  // -1 when the message announced none
    bool chunked;
} HttpMessage;

typedef enum : uint8_t {
    HttpWsOpContinue = 0,
    HttpWsOpText = 1,
    HttpWsOpBinary = 2,
    HttpWsOpClose = 8,
    HttpWsOpPing = 9,
    HttpWsOpPong = 10,
} HttpWsOp;

typedef struct {
    HttpStr data;
    HttpWsOp op;
} HttpWsMessage;

// Events, with what `ev_data` points to.
typedef enum : uint8_t {
    HttpEvPoll,      // uint64_t* now in ms: once per http_mgr_poll() for every connection
    HttpEvError,     // const char* error text; a close follows
    HttpEvAccept,    // nullptr: an inbound connection was accepted
    HttpEvConnect,   // nullptr: an outbound connection is established
    HttpEvRead,      // HttpIobuf* receive buffer: raw bytes (raw mode only)
    HttpEvWrite,     // size_t* bytes just written to the socket
    HttpEvHttpHdrs,  // HttpMessage*: request or response head complete, body may follow
    HttpEvHttpMsg,   // HttpMessage*: whole message received
    HttpEvWsOpen,    // HttpMessage*: the upgrade request; the handshake reply is sent
    HttpEvWsMsg,     // HttpWsMessage*: a text or binary message
    HttpEvWsCtl,     // HttpWsMessage*: a ping, pong or close frame from the peer
    HttpEvWakeup,    // HttpStr*: bytes posted with http_mgr_wakeup()
    HttpEvClose,     // nullptr: last event of a connection
} HttpEvent;

typedef void (*HttpEventHandler)(HttpConn* c, HttpEvent ev, void* ev_data);

// A connection as handlers see it. Fields are read-only for handlers except `data`.
struct HttpConn {
    HttpMgr* mgr;
    unsigned long id;  // unique for the manager's life, never 0
    HttpAddr loc;      // local address; for a listener the bound address and port
    HttpAddr rem;      // peer address
    HttpEventHandler fn;
    void* fn_data;
    HttpIobuf recv;  // unconsumed received bytes
    bool is_listening;
    bool is_client;
    bool is_websocket;
    bool is_raw;       // taken over: bytes arrive as HttpEvRead
    bool is_draining;  // closes once queued output is sent
    bool is_closing;   // closes at the end of the current event
    // User data, zeroed when the connection is created: room for eight pointers.
    alignas(8) uint8_t data[HTTP_CONN_DATA_SIZE];
    void* layer;  // private to the layer
};

// Limits of a listener's connections. Zero fields take the defaults in brackets.
typedef struct {
    uint32_t max_conns;        // connections at once; more are closed on accept [64]
    uint32_t max_head;         // request line and headers, bytes; larger gets 431 [16384]
    uint32_t max_body;         // body of one request unless taken over; larger gets 413 [2 MiB]
    uint32_t idle_timeout_ms;  // no traffic on an HTTP or raw connection, then closed [30000]
    uint32_t head_timeout_ms;  // a started request head must complete within, else 408 [10000]
    bool no_timeouts;          // disable both time-outs
} HttpListenOpts;

typedef struct {
    size_t conns;       // open connections, listeners included
    size_t buffered;    // bytes allocated for receive and send buffers of all connections
    uint64_t accepted;  // connections accepted since start
    uint64_t refused;   // connections closed at once because a listener was full
} HttpMgrStats;

// Manager. http_mgr_init() makes the calling thread the owner.
HttpMgr* http_mgr_init();
// Closes every connection (each gets HttpEvClose) and frees the manager.
void http_mgr_free(HttpMgr* mgr);
// Waits up to `ms` for I/O, timers or wake-ups, runs every event that is ready, then sends
// HttpEvPoll to every connection. Returns early as soon as something happened.
void http_mgr_poll(HttpMgr* mgr, uint32_t ms);
// Any thread: delivers a copy of the bytes to connection `conn_id` as HttpEvWakeup on the owning
// thread, waking a sleeping poll at once. False when `len` exceeds 65536 bytes. Bytes for a
// connection that is gone by then are dropped.
bool http_mgr_wakeup(HttpMgr* mgr, unsigned long conn_id, const void* data, size_t len);
HttpMgrStats http_mgr_stats(HttpMgr* mgr);
// Milliseconds of the manager's monotonic clock.
uint64_t http_mgr_millis(HttpMgr* mgr);

// Listens for HTTP on "http://HOST:PORT" or "HOST:PORT" (port 0 picks a free port; read it back
// from the result's loc.port). `opts` may be null. Null when the address cannot be bound.
HttpConn* http_listen(HttpMgr* mgr, const char* url, const HttpListenOpts* opts,
                      HttpEventHandler fn, void* fn_data);
// A listener over sockets that someone else opened and keeps (a board's network layer): the
// layer watches each of `fds` for waiting clients and calls `accept(accept_ctx, fd, &peer)`
// until it returns -1. `accept` returns a connected non-blocking socket, which the layer then
// owns, and fills `peer` with the address that the connection reports as `rem`. `port` is
// reported as the listener's loc.port. The layer never closes `fds`. Null when `count` is 0 or a
// socket cannot be watched.
typedef int (*HttpAcceptFn)(void* accept_ctx, int fd, HttpAddr* peer);
HttpConn* http_listen_fds(HttpMgr* mgr, const int* fds, size_t count, uint16_t port,
                          HttpAcceptFn accept, void* accept_ctx, const HttpListenOpts* opts,
                          HttpEventHandler fn, void* fn_data);
// Outbound connection to "http://HOST:PORT[/...]" or "HOST:PORT". Events: HttpEvConnect, then
// HttpEvHttpHdrs / HttpEvHttpMsg for each response (or HttpEvRead in raw mode); on failure
// HttpEvError then HttpEvClose.
HttpConn* http_connect(HttpMgr* mgr, const char* url, HttpEventHandler fn, void* fn_data);
// Outbound connection over a socket that is already connected (the layer owns it from here):
// HttpEvConnect follows on the next event batch. Null, with `fd` left to the caller, when it is
// not a usable socket.
HttpConn* http_connect_fd(HttpMgr* mgr, int fd, HttpEventHandler fn, void* fn_data);
// A connection without a socket that only receives wake-ups (and poll events).
HttpConn* http_wakeup_conn(HttpMgr* mgr, HttpEventHandler fn, void* fn_data);

// Queues raw bytes for sending. False when the connection is closing.
bool http_send(HttpConn* c, const void* data, size_t len);
size_t http_printf(HttpConn* c, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
size_t http_vprintf(HttpConn* c, const char* fmt, va_list ap);
// Bytes queued and not yet written to the socket.
size_t http_send_backlog(const HttpConn* c);

// A whole reply: status line, the caller's header lines (each ending "\r\n", may be null), a
// Content-Length and the body. The body is printf-formatted.
void http_reply(HttpConn* c, int status, const char* headers, const char* body_fmt, ...)
    __attribute__((format(printf, 4, 5)));
void http_reply_bytes(HttpConn* c, int status, const char* headers, const void* body, size_t len);
// A streamed reply: the head with "Transfer-Encoding: chunked", then chunks; a chunk of length
// 0 ends the reply.
void http_reply_chunked_begin(HttpConn* c, int status, const char* headers);
void http_write_chunk(HttpConn* c, const void* data, size_t len);
size_t http_printf_chunk(HttpConn* c, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Reason phrase of a status code ("OK", "Not Found", ...).
const char* http_status_text(int status);

// Closes the connection once everything queued is sent.
void http_conn_drain(HttpConn* c);
// Closes the connection at the end of the current event; queued output is dropped.
void http_conn_close(HttpConn* c);
// Switches an HTTP connection to raw mode during HttpEvHttpHdrs or HttpEvHttpMsg: the message
// head is removed from the receive buffer and every byte from there on (the body included) is
// delivered as HttpEvRead. Bytes already received are delivered right after the current event
// unless the handler consumed them itself.
void http_conn_take_over(HttpConn* c);
// Sets the idle time-out of one connection (0 = none).
void http_conn_set_idle_timeout(HttpConn* c, uint32_t ms);

// Answers a websocket upgrade request (during HttpEvHttpHdrs or HttpEvHttpMsg of a request with
// "Sec-WebSocket-Key"). `extra_headers` are added to the handshake reply (may be null). False,
// with a 400 reply, when the request is not a valid upgrade.
bool http_ws_upgrade(HttpConn* c, const HttpMessage* hm, const char* extra_headers);
// Queues one websocket frame (text, binary, ping, pong or close).
bool http_ws_send(HttpConn* c, const void* data, size_t len, HttpWsOp op);

// Timers run on the owning thread. `repeat` re-arms the timer after each call.
typedef void (*HttpTimerFn)(void* arg);
HttpTimer* http_timer_add(HttpMgr* mgr, uint32_t ms, bool repeat, HttpTimerFn fn, void* arg);
// Re-arms a timer to expire `ms` from now.
void http_timer_reset(HttpTimer* t, uint32_t ms);
void http_timer_free(HttpTimer* t);

// Layer log: lines at or below `level` (0 none, 1 error, 2 info, 3 debug) go to `fn`.
typedef void (*HttpLogFn)(int level, const char* line, void* ctx);
void http_log_set(int level, HttpLogFn fn, void* ctx);

// Iobuf helpers.
void http_iobuf_del(HttpIobuf* io, size_t offset, size_t len);

// Message helpers. Header names compare without case.
HttpStr* http_get_header(HttpMessage* hm, const char* name);
// Raw (undecoded) value of query parameter `name`; ptr is null when absent.
HttpStr http_query_raw(HttpStr query, const char* name);
// Decoded value of query parameter `name` into `dst` (NUL-terminated). Returns the length, or
// -1 when absent, -2 when it does not fit into `dst_len` bytes, -3 when badly encoded.
int http_get_var(HttpStr query, const char* name, char* dst, size_t dst_len);
// Percent-decoding ('+' becomes a space when `form` is set). Returns the decoded length, or -1
// on bad encoding or when `dst_len` is too small for it and its terminating NUL.
int http_url_decode(const char* src, size_t src_len, char* dst, size_t dst_len, bool form);
// Glob match of the whole text: '*' and '#' match any run of characters, '?' one character.
bool http_match(HttpStr text, const char* pattern);
// Case-sensitive and case-insensitive comparison of a view with a C string.
bool http_str_eq(HttpStr a, const char* b);
bool http_str_ieq(HttpStr a, const char* b);
HttpStr http_str(const char* s);
// "a.b.c.d:port" or "[v6]:port"; returns `buf`.
char* http_addr_to_string(const HttpAddr* a, char* buf, size_t len);
