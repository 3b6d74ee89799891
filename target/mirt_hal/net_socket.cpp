// Connection handles of the board's network layer are host sockets.
#include "mirt_hal/net_socket.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace {

// A non-blocking transfer with nothing to move maps to WouldBlock; every other errno counts as a
// broken connection.
MirtHalNetIo transfer_failed() {
    if (errno == EAGAIN || errno == EWOULDBLOCK) return MirtHalNetIoWouldBlock;
    return MirtHalNetIoError;
}

}  // namespace

MirtHalNetIo mirt_hal_net_socket_send(int handle, const void* data, size_t len, size_t* done) {
    *done = 0;
    for (;;) {
        // MSG_NOSIGNAL turns a send on a connection the peer has closed into an EPIPE error
        // instead of a SIGPIPE.
        const ssize_t sent = send(handle, data, len, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent >= 0) {
            *done = (size_t)sent;
            return MirtHalNetIoOk;
        }
        if (errno != EINTR) return transfer_failed();
    }
}

MirtHalNetIo mirt_hal_net_socket_recv(int handle, void* data, size_t len, size_t* done) {
    *done = 0;
    for (;;) {
        const ssize_t got = recv(handle, data, len, MSG_DONTWAIT);
        if (got > 0) {
            *done = (size_t)got;
            return MirtHalNetIoOk;
        }
        // A zero return from recv is taken as the end of the peer's stream.
        if (got == 0) return MirtHalNetIoClosed;
        if (errno != EINTR) return transfer_failed();
    }
}

void mirt_hal_net_socket_shutdown_send(int handle) {
    shutdown(handle, SHUT_WR);
}

void mirt_hal_net_socket_set_send_buffer(int handle, size_t bytes) {
    const int size = (int)bytes;
    setsockopt(handle, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
}

void mirt_hal_net_socket_close(int handle, bool reset) {
    if (reset) {
        // Linger on with a zero timeout makes close drop unsent data and send a reset instead of
        // closing normally.
        const linger hard = {1, 0};
        setsockopt(handle, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
    }
    close(handle);
}
