// What the TCP/IP thread's loop and the TCP connections share.
#pragma once

#include <cstdint>

#include "mirt_hal/net_poll.h"

// One watched handle of the network interfaces, as registered with the poller.
typedef enum : uint8_t {
    NetSourceKindListener = 1,
    NetSourceKindConnection = 2,
} NetSourceKind;

typedef struct NetTcpPcb NetTcpPcb;

typedef struct {
    NetSourceKind kind;
    int handle;
    NetTcpPcb* pcb;
} NetSource;

// The loop's poller, owned by tcpip.cpp.
MirtHalNetPoller* tcpip_poller();
// Handles readiness (MIRT_HAL_NET_POLL_* bits) of a listener or connection source.
void net_tcp_handle_event(NetSource* source, uint32_t events);
// After every loop turn: deferred callbacks, refused data, closing connections, poll interest,
// and freeing of connections that ended. Returns the time-out in ms for the next poll (-1: none).
int net_tcp_after_events();
