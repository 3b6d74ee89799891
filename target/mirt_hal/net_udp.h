// UDP sockets for the device's outbound exchanges over Wi-Fi (time requests). Addresses are
// IPv4 in host byte order, as name lookup (net_dns.h) gives them.
#pragma once

#include <cstddef>
#include <cstdint>

typedef struct MirtHalNetUdp MirtHalNetUdp;

typedef enum : uint8_t {
    MirtHalNetUdpOk = 0,
    MirtHalNetUdpNoLink = 1,   // Wi-Fi is not connected
    MirtHalNetUdpNoRoute = 2,  // nothing answers for that address
    MirtHalNetUdpError = 3,
} MirtHalNetUdpStatus;

// A socket on an ephemeral local port; null when none can be opened.
MirtHalNetUdp* mirt_hal_net_udp_open();
void mirt_hal_net_udp_close(MirtHalNetUdp* udp);
MirtHalNetUdpStatus mirt_hal_net_udp_send(MirtHalNetUdp* udp, uint32_t address, uint16_t port,
                                          const void* data, size_t size);
// Waits at most `timeout_ms` for one datagram: its size (cut to `size`), -1 when none came in
// time, -2 on an error. `from_address` and `from_port` tell where it came from.
int32_t mirt_hal_net_udp_receive(MirtHalNetUdp* udp, void* buffer, size_t size, uint32_t timeout_ms,
                                 uint32_t* from_address, uint16_t* from_port);
