// Operations on one connection handle of the network interfaces (as returned by
// mirt_hal_net_accept_client or mirt_hal_net_connect_loopback): non-blocking transfers and the
// ways a connection ends.
#pragma once

#include <cstddef>

typedef enum : unsigned char {
    MirtHalNetIoOk = 0,          // `*done` bytes moved (at least one)
    MirtHalNetIoWouldBlock = 1,  // nothing can move now; wait for readiness
    MirtHalNetIoClosed = 2,      // receive only: the peer ended its side, nothing more arrives
    MirtHalNetIoError = 3,       // the connection is broken (reset by the peer or failed)
} MirtHalNetIo;

// Sends up to `len` bytes without blocking.
MirtHalNetIo mirt_hal_net_socket_send(int handle, const void* data, size_t len, size_t* done);
// Receives up to `len` bytes without blocking.
MirtHalNetIo mirt_hal_net_socket_recv(int handle, void* data, size_t len, size_t* done);
// Ends the sending side once what was sent has left (the peer reads an end of stream).
void mirt_hal_net_socket_shutdown_send(int handle);
// Caps what the interface holds for sending on this connection, bytes.
void mirt_hal_net_socket_set_send_buffer(int handle, size_t bytes);
// Closes the handle: gracefully, or with a reset (the peer sees the connection reset and what is
// still unsent is dropped).
void mirt_hal_net_socket_close(int handle, bool reset);
