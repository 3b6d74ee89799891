// UDP over the board's uplink: datagrams to a public address of the hosts map go to its local
// peer, and answers from that peer come back as from the public address and port.
#include "mirt_hal/net_udp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <utility>

#include "board/uplink.h"
#include "board/wifi_link.h"
#include "mirt/core/check.h"

// fd is bound to loopback. peers maps each local peer a datagram was routed to onto the public
// address and port it was sent to, so replies can be relabelled. mutex guards peers between send
// and receive.
struct MirtHalNetUdp {
    int fd;
    std::mutex mutex;
    // Local peer (address, port) -> the public address and port the firmware sent to.
    std::map<std::pair<uint32_t, uint16_t>, std::pair<uint32_t, uint16_t>> peers;
};

MirtHalNetUdp* mirt_hal_net_udp_open() {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // The loopback address with port 0, so the kernel picks the ephemeral port.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        close(fd);
        return nullptr;
    }
    auto* udp = new MirtHalNetUdp();
    udp->fd = fd;
    return udp;
}

void mirt_hal_net_udp_close(MirtHalNetUdp* udp) {
    if (!udp) return;
    close(udp->fd);
    delete udp;
}

MirtHalNetUdpStatus mirt_hal_net_udp_send(MirtHalNetUdp* udp, uint32_t address, uint16_t port,
                                          const void* data, size_t size) {
    mirt_check(udp && (data || size == 0));
    if (!board_wifi_connected()) return MirtHalNetUdpNoLink;
    uint32_t peer_address = 0;
    uint16_t peer_port = 0;
    // uplink_route maps the public destination to its local peer; when there is no mapping,
    // nothing is sent.
    if (!uplink_route(address, port, &peer_address, &peer_port)) return MirtHalNetUdpNoRoute;
    {
        std::lock_guard<std::mutex> lock(udp->mutex);
        // A later send to another public endpoint that routes to the same local peer overwrites
        // this entry, so replies are then labelled with the latest one.
        udp->peers[{peer_address, peer_port}] = {address, port};
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(peer_address);
    to.sin_port = htons(peer_port);
    const ssize_t sent =
        sendto(udp->fd, data, size, 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
    // A partial send counts as an error.
    return sent == (ssize_t)size ? MirtHalNetUdpOk : MirtHalNetUdpError;
}

int32_t mirt_hal_net_udp_receive(MirtHalNetUdp* udp, void* buffer, size_t size, uint32_t timeout_ms,
                                 uint32_t* from_address, uint16_t* from_port) {
    mirt_check(udp && buffer && from_address && from_port);
    pollfd pfd{udp->fd, POLLIN, 0};
    const int ready = poll(&pfd, 1, (int)timeout_ms);
    if (ready == 0) return -1;
    // An interrupted poll is reported like a timeout.
    if (ready < 0) return errno == EINTR ? -1 : -2;
    sockaddr_in from{};
    socklen_t length = sizeof(from);
    const ssize_t n =
        recvfrom(udp->fd, buffer, size, MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &length);
    if (n < 0) return -2;
    // Without a link nothing arrives: the datagram is lost on the way.
    if (!board_wifi_connected()) return -1;
    const std::pair<uint32_t, uint16_t> source{ntohl(from.sin_addr.s_addr), ntohs(from.sin_port)};
    std::lock_guard<std::mutex> lock(udp->mutex);
    auto found = udp->peers.find(source);
    // A source that no datagram was sent to is reported as it is.
    if (found != udp->peers.end()) {
        *from_address = found->second.first;
        *from_port = found->second.second;
    } else {
        *from_address = source.first;
        *from_port = source.second;
    }
    // Example: a 60-byte datagram read into a 48-byte buffer returns 48, and the other 12 bytes
    // are lost.
    return (int32_t)((size_t)n < size ? (size_t)n : size);
}
