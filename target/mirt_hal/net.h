// Network interfaces of the device as the TCP/IP stack reaches them: listening on a device
// port, taking its clients, and a client connection from the device to itself.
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
// One waiting client of `handle`: a non-blocking connection handle, or -1 (errno EAGAIN when
// nobody waits).
int mirt_hal_net_accept(MirtHalNetListener* listener, int handle, MirtHalNetPeer* peer);
// A blocking connection from the device to its own bound `device_port` (arrives as 127.0.0.1);
// -1 when nothing listens there.
int mirt_hal_net_connect_loopback(uint16_t device_port);
