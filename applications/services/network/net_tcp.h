// The raw TCP interface over the board's network layer: connection handles with callbacks, all
// called and calling on the TCP/IP thread (tcpip.h).
//
// Receiving: the stack reads while the connection's receive window is open. Each recv callback
// hands over a chain of buffers; the application frees it and reports the bytes it consumed
// with net_tcp_recved, which reopens the window. A recv callback that returns NetErrMem leaves
// the chain with the stack, which offers it again shortly. A null chain means the peer closed.
// Sending: net_tcp_write copies into the connection's send buffer (net_tcp_sndbuf bytes free);
// net_tcp_output pushes it out; the sent callback reports bytes that left the send buffer.
// Errors: the err callback runs when the connection is reset or aborted; the handle is already
// gone then.
#pragma once

#include <cstddef>
#include <cstdint>

#include "applications/services/network/net_err.h"

typedef struct NetTcpPcb NetTcpPcb;

// A received segment; chains link through `next`. `tot_len` is the length of this buffer and all
// that follow it.
typedef struct NetBuf {
    struct NetBuf* next;
    uint8_t* payload;
    uint16_t len;
    uint16_t tot_len;
} NetBuf;

typedef enum : uint8_t {
    NetTcpStateClosed = 0,
    NetTcpStateListen = 1,
    NetTcpStateEstablished = 4,
    NetTcpStateFinWait1 = 5,
    NetTcpStateCloseWait = 7,
} NetTcpState;

constexpr uint8_t NET_TCP_WRITE_FLAG_COPY = 0x01;
constexpr uint8_t NET_TCP_WRITE_FLAG_MORE = 0x02;
// Send buffer and receive window of a connection, bytes.
constexpr size_t NET_TCP_SND_BUF = 8192;
constexpr size_t NET_TCP_WND = 2048;
// Largest buffer of a received chain.
constexpr size_t NET_TCP_SEGMENT = 256;

typedef NetErr (*NetTcpAcceptFn)(void* arg, NetTcpPcb* newpcb, NetErr err);
typedef NetErr (*NetTcpRecvFn)(void* arg, NetTcpPcb* pcb, NetBuf* p, NetErr err);
typedef NetErr (*NetTcpSentFn)(void* arg, NetTcpPcb* pcb, uint16_t len);
typedef void (*NetTcpErrFn)(void* arg, NetErr err);

NetTcpPcb* net_tcp_new();
// Binds to a device port on every interface.
NetErr net_tcp_bind(NetTcpPcb* pcb, uint16_t port);
// Turns a bound handle into a listener; null when the port cannot be listened on.
NetTcpPcb* net_tcp_listen_with_backlog(NetTcpPcb* pcb, uint8_t backlog);
void net_tcp_arg(NetTcpPcb* pcb, void* arg);
void net_tcp_accept(NetTcpPcb* pcb, NetTcpAcceptFn accept);
void net_tcp_recv(NetTcpPcb* pcb, NetTcpRecvFn recv);
void net_tcp_sent(NetTcpPcb* pcb, NetTcpSentFn sent);
void net_tcp_err(NetTcpPcb* pcb, NetTcpErrFn err);

NetErr net_tcp_write(NetTcpPcb* pcb, const void* data, uint16_t len, uint8_t flags);
NetErr net_tcp_output(NetTcpPcb* pcb);
size_t net_tcp_sndbuf(NetTcpPcb* pcb);
void net_tcp_recved(NetTcpPcb* pcb, uint16_t len);
// Closes gracefully (what is buffered is still sent); the handle is the stack's afterwards.
NetErr net_tcp_close(NetTcpPcb* pcb);
// Resets the connection; the err callback runs with NetErrAbrt. The handle is gone afterwards.
void net_tcp_abort(NetTcpPcb* pcb);

NetTcpState net_tcp_get_state(NetTcpPcb* pcb);
// The peer as the device sees it: IPv4 in host byte order, port.
uint32_t net_tcp_remote_ip(NetTcpPcb* pcb);
uint16_t net_tcp_remote_port(NetTcpPcb* pcb);
// "a.b.c.d" into `out` (at least 16 bytes).
const char* net_ip4_to_str(uint32_t address, char* out);

void net_buf_free(NetBuf* chain);
// Copies up to `len` bytes of the chain from `offset`; returns the count.
uint16_t net_buf_copy_partial(const NetBuf* chain, void* data, uint16_t len, uint16_t offset);

// How many connection handles exist (listeners included); on the TCP/IP thread.
size_t net_tcp_get_pcb_count();
