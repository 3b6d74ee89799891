/*
 * Wraps the board's network layer for the firmware. A listener owns one board listener, whose
 * pollable handles are watched elsewhere and then passed back here to accept clients one at a
 * time. Accepting copies the board's peer into address, port and interface, and retries on
 * interrupted or aborted connections. A listener is a heap object freed by the close call;
 * connection handles are plain descriptors.
 */
#include "mirt_hal/net.h"

#include <cerrno>
#include <string>

#include "board/network.h"
#include "mirt/core/log.h"

#define TAG "MirtHalNet"

struct MirtHalNetListener {
    BoardNetListener* board;
};

MirtHalNetListener* mirt_hal_net_listen(uint16_t device_port, uint8_t backlog) {
    std::string error;
    // The board reports why binding failed as text, which is only logged.
    BoardNetListener* board = board_net_listen(device_port, backlog, &error);
    if (!board) {
        MIRT_LOG_E(TAG, "Port %u: %s", (unsigned)device_port, error.c_str());
        return nullptr;
    }
    return new MirtHalNetListener{board};
}

void mirt_hal_net_listener_close(MirtHalNetListener* listener) {
    if (!listener) return;
    board_net_listener_close(listener->board);
    delete listener;
}

size_t mirt_hal_net_listener_get_handles(const MirtHalNetListener* listener, int* handles,
                                         size_t max) {
    return board_net_listener_fds(listener->board, handles, max);
}

MirtHalNetAcceptResult mirt_hal_net_accept_client(MirtHalNetListener* listener, int handle,
                                                  int* client, MirtHalNetPeer* peer) {
    for (;;) {
        BoardNetPeer board_peer{};
        const int fd = board_net_accept(listener->board, handle, &board_peer);
        if (fd >= 0) {
            *client = fd;
            peer->address = board_peer.address;
            peer->port = board_peer.port;
            // Any side other than loopback is reported as Wi-Fi; MirtHalNetInterfaceUsb is never
            // produced here.
            peer->interface = board_peer.side == BoardNetSide::Loopback
                                  ? MirtHalNetInterfaceLoopback
                                  : MirtHalNetInterfaceWifi;
            return MirtHalNetAcceptClient;
        }
        // A client that gave up while waiting is simply gone; the next one may be there.
        if (errno == EINTR || errno == ECONNABORTED) continue;
        // The errno left by the failed board accept decides the result: no client waiting gives
        // None, and anything else, such as running out of descriptors, gives NoResources.
        if (errno == EAGAIN || errno == EWOULDBLOCK) return MirtHalNetAcceptNone;
        return MirtHalNetAcceptNoResources;
    }
}

int mirt_hal_net_accept(MirtHalNetListener* listener, int handle, MirtHalNetPeer* peer) {
    int client = -1;
    const MirtHalNetAcceptResult result =
        mirt_hal_net_accept_client(listener, handle, &client, peer);
    return result == MirtHalNetAcceptClient ? client : -1;
}

int mirt_hal_net_connect_loopback(uint16_t device_port) {
    return board_net_connect_loopback(device_port);
}
