// What the socket server and its client threads share.
#pragma once

#include "applications/services/network/net_tcp.h"
#include "cli/cli.h"
#include "cli/shell/cli_shell.h"
#include "containers/pipe/pipe.h"
#include "mirt/core/event_flag.h"
#include "mirt/core/event_loop.h"
#include "mirt/core/semaphore.h"

typedef enum : uint32_t {
    CliSocketClientEventTcpTxDone = 1,
    CliSocketClientEventDisconnected = 2,
    CliSocketClientEventShellExit = 4,
} CliSocketClientEvent;

typedef struct {
    NetTcpPcb* socket;  // null once the connection is gone
    MirtSemaphore* tcpip_semaphore;
    MirtSemaphore* tx_semaphore;  // 1 while a TCP write is unacknowledged
    MirtEventLoop* event_loop;
    PipeSide* own_pipe;
    PipeSide* shell_pipe;
    CliRegistry* main_registry;
    CliShell* shell;
    MirtEventFlag* event_flag;
    // The peer, for log lines.
    char peer_address[16];
    uint16_t peer_port;
    bool output_paused;  // shell output waits for the previous write
} CliSocketClient;

// Allocated on the TCP/IP thread for an accepted connection.
CliSocketClient* cli_socket_client_alloc(NetTcpPcb* socket);
// Starts the client thread, which frees itself and the client when it ends.
void cli_socket_client_start(CliSocketClient* client);
