// The TCP/IP thread: a firmware thread running the poll loop over the host sockets of every
// TCP connection. Everything in net_tcp.h runs on it; other threads hand work over with
// tcpip_callback.
#pragma once

#include "applications/services/network/net_err.h"

typedef void (*TcpipCallbackFn)(void* context);
typedef void (*TcpipInitDoneFn)(void* context);

// Starts the thread once; `init_done` runs on it as soon as it is ready. A second call crashes.
void tcpip_init(TcpipInitDoneFn init_done, void* context);
bool tcpip_is_running();
// Queues `callback` to run on the TCP/IP thread (waits while the queue is full).
NetErr tcpip_callback(TcpipCallbackFn callback, void* context);
bool tcpip_is_current_thread();
