// The listening side: device port 23, one client thread per accepted connection.
#include "applications/services/cli_socket/cli_socket.h"
#include "applications/services/cli_socket/cli_socket_i.h"
#include "applications/services/network/network.h"
#include "applications/services/network/tcpip.h"
#include "mirt/core/check.h"
#include "mirt/core/log.h"
#include "mirt/core/record.h"

#define TAG "CliSocketServer"

namespace {

constexpr uint8_t kBacklog = 32;

NetErr on_accept(void*, NetTcpPcb* pcb, NetErr err) {
    if (err != NetErrOk || !pcb) {
        MIRT_LOG_E(TAG, "Error accepting connection: %d", (int)err);
        return NetErrVal;
    }
    char address[16];
    MIRT_LOG_I(TAG, "Accepted %s:%d", net_ip4_to_str(net_tcp_remote_ip(pcb), address),
               (int)net_tcp_remote_port(pcb));
    cli_socket_client_start(cli_socket_client_alloc(pcb));
    return NetErrOk;
}

void server_start(void*) {
    NetTcpPcb* pcb = net_tcp_new();
    mirt_check(net_tcp_bind(pcb, CLI_SOCKET_PORT) == NetErrOk);
    NetTcpPcb* listener = net_tcp_listen_with_backlog(pcb, kBacklog);
    mirt_check(listener);
    net_tcp_accept(listener, on_accept);
    MIRT_LOG_I(TAG, "Started");
}

}  // namespace

void cli_socket_on_system_start() {
    mirt_record_open(RECORD_NETWORK);
    tcpip_callback(server_start, nullptr);
}
