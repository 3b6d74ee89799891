// The board's network layer: the device's TCP ports reached from the host.
//
// Firmware binds a device port (23, 80). The board opens the matching host listeners:
// - the Wi-Fi side on --listen at the port chosen by the options (23 -> --cli-port,
//   80 -> --http-port; 0 picks a free port); every host client arrives as a Wi-Fi client with an
//   address of the simulated Wi-Fi subnet 192.168.4.0/24 (one per host peer address) and its
//   own host port;
// - an internal loopback listener (127.0.0.1, free port) reached only by the firmware's own
//   clients through board_net_connect_loopback(); they arrive as 127.0.0.1.
// The USB network side (device port 80 on --usb-http-port, clients with the leased address)
// joins here when the USB network exists.
// The host ports in use are written to <data>/board/ports.json.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum class BoardNetSide : uint8_t { Wifi = 0, Loopback = 1 };

struct BoardNetPeer {
    uint32_t address;  // IPv4 as the firmware sees it, host byte order
    uint16_t port;
    BoardNetSide side;
};

// Address of the simulated Wi-Fi subnet: 192.168.4.0/24; the device is .1.
constexpr uint32_t BOARD_NET_WIFI_SUBNET = 0xC0A80400u;
constexpr uint32_t BOARD_NET_LOOPBACK_ADDRESS = 0x7F000001u;

struct BoardNetListener;

// Opens the host listeners of `device_port`. Null with `error` set when a host port cannot be
// bound or the device port is already bound.
BoardNetListener* board_net_listen(uint16_t device_port, int backlog, std::string* error);
// Closes the host listeners; the device port can be bound again.
void board_net_listener_close(BoardNetListener* listener);
// The listening host sockets (non-blocking), for the TCP/IP thread's poll loop.
size_t board_net_listener_fds(const BoardNetListener* listener, int* fds, size_t max);
// Accepts one waiting client on `fd` (one of the listener's sockets): a non-blocking socket, or
// -1 with errno (EAGAIN when nobody waits).
int board_net_accept(BoardNetListener* listener, int fd, BoardNetPeer* peer);
// The host port of a side of a bound device port; 0 when the port is not bound.
uint16_t board_net_host_port(uint16_t device_port, BoardNetSide side);
// A blocking socket connected to a bound device port through the internal loopback listener;
// -1 when the port is not bound or the connection fails.
int board_net_connect_loopback(uint16_t device_port);

// The Wi-Fi address that a host peer address maps to (stable for the process).
uint32_t board_net_wifi_address_of(uint32_t host_address);

// Read-modify-write of one key of <data>/board/ports.json, under a lock that other writers in
// this process and in other processes share (flock on board/ports.json.lock). Other keys are
// kept as they are.
bool board_ports_file_set(const std::string& key, uint16_t port);
