// Network interfaces of the device as the TCP/IP stack reaches them: listening on a device
// port, taking its clients, and a client connection from the device to itself. Connection
// handles are worked with through mirt_hal/net_socket.h and watched through mirt_hal/net_poll.h.
#pragma once

#include <cstddef>
#include <cstdint>

typedef struct MirtHalNetListener MirtHalNetListener;

typedef enum : uint8_t {
    MirtHalNetInterfaceWifi = 0,
    MirtHalNetInterfaceLoopback = 1,
    MirtHalNetInterfaceUsb = 2,
} MirtHalNetInterface;

typedef struct {
    uint32_t address;  // IPv4, host byte order
    uint16_t port;
    MirtHalNetInterface interface;
} MirtHalNetPeer;

// Listens on `device_port` on every interface; null when the port cannot be bound.
MirtHalNetListener* mirt_hal_net_listen(uint16_t device_port, uint8_t backlog);
void mirt_hal_net_listener_close(MirtHalNetListener* listener);
// The listener's pollable handles (at most `max`), all non-blocking.
size_t mirt_hal_net_listener_get_handles(const MirtHalNetListener* listener, int* handles,
                                         size_t max);
typedef enum : uint8_t {
    MirtHalNetAcceptClient = 0,       // `*client` is the new connection
    MirtHalNetAcceptNone = 1,         // nobody waits
    MirtHalNetAcceptNoResources = 2,  // out of handles or memory: try again later
} MirtHalNetAcceptResult;

// Takes one waiting client of `handle` (one of the listener's handles) as a non-blocking
// connection handle.
MirtHalNetAcceptResult mirt_hal_net_accept_client(MirtHalNetListener* listener, int handle,
                                                  int* client, MirtHalNetPeer* peer);
// The same for callers that only need the handle: -1 when there is none to take.
int mirt_hal_net_accept(MirtHalNetListener* listener, int handle, MirtHalNetPeer* peer);
// A blocking connection from the device to its own bound `device_port` (arrives as 127.0.0.1);
// -1 when nothing listens there.
int mirt_hal_net_connect_loopback(uint16_t device_port);
