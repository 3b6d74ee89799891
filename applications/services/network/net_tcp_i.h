// What the TCP/IP thread's loop and the TCP connections share.
#pragma once

#include <cstdint>

// One pollable host socket, as registered with the loop.
typedef enum : uint8_t {
    NetSourceKindWake = 0,
    NetSourceKindListener = 1,
    NetSourceKindConnection = 2,
} NetSourceKind;

typedef struct NetTcpPcb NetTcpPcb;

typedef struct {
    NetSourceKind kind;
    int fd;
    NetTcpPcb* pcb;
} NetSource;

// The loop's poll set (epoll), owned by tcpip.cpp.
int tcpip_poll_fd();
// Handles readiness of a listener or connection source.
void net_tcp_handle_event(NetSource* source, uint32_t events);
// After every loop turn: deferred callbacks, refused data, closing connections, poll interest,
// and freeing of connections that ended. Returns the time-out in ms for the next poll (-1: none).
int net_tcp_after_events();
