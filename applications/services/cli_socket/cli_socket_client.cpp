// One TCP client: its thread runs the loop that moves shell output to TCP, while the TCP/IP
// thread moves received bytes into the shell's pipe.
#include "applications/services/cli_socket/cli_socket.h"
#include "applications/services/cli_socket/cli_socket_i.h"
#include "applications/services/network/tcpip.h"
#include "mirt/core/check.h"
#include "mirt/core/log.h"
#include "mirt/core/memmgr.h"
#include "mirt/core/record.h"
#include "mirt/core/thread.h"

#define TAG "CliSocketClient"

namespace {

// Pipe capacity, and also the largest piece on_tcp_recv hands to pipe_send at once.
constexpr size_t kPipeSize = 1024;
constexpr size_t kThreadStack = 2048;
// Keeps a batch within the uint16_t length that net_tcp_write takes.
constexpr size_t kMaxBatch = 65535;
constexpr uint32_t kAllEvents = CliSocketClientEventTcpTxDone | CliSocketClientEventDisconnected |
                                CliSocketClientEventShellExit;

// Runs `callback` on the TCP/IP thread and waits until it released tcpip_semaphore.
void on_tcpip_and_wait(CliSocketClient* client, TcpipCallbackFn callback) {
    // tcpip_semaphore starts at 0 and each callback passed here releases it once, so the client
    // thread sleeps until that callback has finished on the TCP/IP thread.
    tcpip_callback(callback, client);
    mirt_check(mirt_semaphore_acquire(client->tcpip_semaphore, MirtWaitForever) == MirtStatusOk);
}

void release_tcpip(CliSocketClient* client) {
    mirt_check(mirt_semaphore_release(client->tcpip_semaphore) == MirtStatusOk);
}

// TCP callbacks, on the TCP/IP thread.

NetErr on_tcp_recv(void* arg, NetTcpPcb* pcb, NetBuf* p, NetErr err) {
    // An error frees the chain, and a null chain means the peer closed, reported as Disconnected.
    // A chain of 500 bytes against 300 free spaces is refused with NetErrMem.
    CliSocketClient* client = static_cast<CliSocketClient*>(arg);
    if (err != NetErrOk) {
        if (p) net_buf_free(p);
        return NetErrOk;
    }
    if (!p) {
        mirt_event_flag_set(client->event_flag, CliSocketClientEventDisconnected);
        return NetErrOk;
    }
    // The pipe is the only buffer: while it cannot take the chain, the stack keeps it and the
    // receive window stays closed.
    if (pipe_state(client->own_pipe) == PipeStateOpen &&
        pipe_spaces_available(client->own_pipe) < p->tot_len) {
        return NetErrMem;
    }
    for (NetBuf* buf = p; buf; buf = buf->next) {
        for (size_t offset = 0; offset < buf->len;) {
            size_t piece = buf->len - offset;
            if (piece > kPipeSize) piece = kPipeSize;
            // A broken pipe takes nothing: the rest is dropped.
            if (pipe_send(client->own_pipe, buf->payload + offset, piece) != piece) break;
            offset += piece;
        }
    }
    // The whole chain is acknowledged, including bytes a broken pipe dropped, so the window
    // reopens.
    net_tcp_recved(pcb, p->tot_len);
    net_buf_free(p);
    return NetErrOk;
}

NetErr on_tcp_sent(void* arg, NetTcpPcb*, uint16_t) {
    CliSocketClient* client = static_cast<CliSocketClient*>(arg);
    // Each acknowledgement wakes the client thread to take back the transmit token.
    mirt_event_flag_set(client->event_flag, CliSocketClientEventTcpTxDone);
    return NetErrOk;
}

void on_tcp_err(void* arg, NetErr) {
    CliSocketClient* client = static_cast<CliSocketClient*>(arg);
    // Forgotten here so that close_connection and copy_shell_to_client do not touch a connection
    // the stack dropped after the error.
    client->socket = nullptr;
    mirt_event_flag_set(client->event_flag, CliSocketClientEventDisconnected);
}

void install_callbacks(void* context) {
    CliSocketClient* client = static_cast<CliSocketClient*>(context);
    // The socket is null if a reset came before the client thread got here.
    if (client->socket) {
        net_tcp_arg(client->socket, client);
        net_tcp_recv(client->socket, on_tcp_recv);
        net_tcp_sent(client->socket, on_tcp_sent);
        net_tcp_err(client->socket, on_tcp_err);
    }
    release_tcpip(client);
}

void close_connection(void* context) {
    CliSocketClient* client = static_cast<CliSocketClient*>(context);
    // Callbacks are cleared first so nothing more reaches this client after close; if close fails,
    // the connection is aborted instead.
    if (client->socket) {
        net_tcp_recv(client->socket, nullptr);
        net_tcp_sent(client->socket, nullptr);
        net_tcp_err(client->socket, nullptr);
        const NetErr err = net_tcp_close(client->socket);
        if (err != NetErrOk) {
            MIRT_LOG_W(TAG, "tcp_close failed with err %d, aborting", (int)err);
            net_tcp_abort(client->socket);
        }
        client->socket = nullptr;
    }
    release_tcpip(client);
}

// Shell output to TCP, on the TCP/IP thread.
void copy_shell_to_client(void* context) {
    CliSocketClient* client = static_cast<CliSocketClient*>(context);
    // output_paused stays true unless a write goes out below.
    client->output_paused = true;
    if (!client->socket) {
        MIRT_LOG_E(TAG, "Socket is null, not copying sh->cl");
    } else if (net_tcp_get_state(client->socket) != NetTcpStateEstablished) {
        MIRT_LOG_E(TAG, "%s:%d not established: %d", client->peer_address, (int)client->peer_port,
                   (int)net_tcp_get_state(client->socket));
    } else {
        // The batch is the least of the free send buffer, 65535, the bytes waiting and
        // NET_TCP_SND_BUF: with 2000 free and 300 waiting, 300 are sent.
        size_t batch = net_tcp_sndbuf(client->socket);
        if (batch > kMaxBatch) batch = kMaxBatch;
        const size_t waiting = pipe_bytes_available(client->own_pipe);
        if (waiting < batch) batch = waiting;
        // tx_semaphore holds at most one token. Release fails while the last write's token is
        // still out, and on_event takes it back on TcpTxDone, so only one write is in flight at a
        // time.
        if (batch > 0 && mirt_semaphore_release(client->tx_semaphore) == MirtStatusOk) {
            uint8_t data[NET_TCP_SND_BUF];
            if (batch > sizeof(data)) batch = sizeof(data);
            const size_t got = pipe_receive(client->own_pipe, data, batch);
            // MORE tells the stack that further data follows while bytes remain in the pipe.
            const uint8_t flags =
                NET_TCP_WRITE_FLAG_COPY |
                (pipe_bytes_available(client->own_pipe) ? NET_TCP_WRITE_FLAG_MORE : 0);
            // The stack was asked for room first: a refusal here is a broken invariant.
            mirt_check(net_tcp_write(client->socket, data, (uint16_t)got, flags) == NetErrOk);
            mirt_check(net_tcp_output(client->socket) == NetErrOk);
            client->output_paused = false;
        }
    }
    release_tcpip(client);
}

// Client thread callbacks.

void on_shell_output(PipeSide*, void* context) {
    CliSocketClient* client = static_cast<CliSocketClient*>(context);
    // Paused output drops the data callback, which would otherwise fire again at once on the
    // waiting bytes; on_event puts it back after TcpTxDone.
    on_tcpip_and_wait(client, copy_shell_to_client);
    // Nothing could be written: wait for the previous write (or the end) instead of polling.
    if (client->output_paused)
        pipe_set_data_arrived_callback(client->own_pipe, nullptr,
                                       static_cast<MirtEventLoopEvent>(0));
}

void on_shell_gone(PipeSide*, void* context) {
    CliSocketClient* client = static_cast<CliSocketClient*>(context);
    // Lets on_event stop the loop once the shell's side of the pipe is gone.
    mirt_event_flag_set(client->event_flag, CliSocketClientEventShellExit);
}

void on_event(MirtEventLoopObject*, void* context) {
    CliSocketClient* client = static_cast<CliSocketClient*>(context);
    // Zero timeout: only flags already set are taken, and an error result means none were.
    const uint32_t events =
        mirt_event_flag_wait(client->event_flag, kAllEvents, MirtFlagWaitAny, 0);
    if (events & MirtFlagError) return;
    // An end on either side wins over TcpTxDone: output stops and the loop ends, which lets
    // client_thread clean up.
    if (events & (CliSocketClientEventDisconnected | CliSocketClientEventShellExit)) {
        pipe_set_data_arrived_callback(client->own_pipe, nullptr,
                                       static_cast<MirtEventLoopEvent>(0));
        mirt_event_loop_stop(client->event_loop);
        return;
    }
    if (events & CliSocketClientEventTcpTxDone) {
        // Takes back the token so copy_shell_to_client may write again.
        mirt_semaphore_acquire(client->tx_semaphore, 0);
        if (client->output_paused) {
            client->output_paused = false;
            pipe_set_data_arrived_callback(client->own_pipe, on_shell_output,
                                           static_cast<MirtEventLoopEvent>(0));
        }
    }
}

int32_t client_thread(void* context) {
    CliSocketClient* client = static_cast<CliSocketClient*>(context);
    // Order: event loop and pipe first, TCP callbacks next, the shell last, so that shell output
    // and TCP data both have somewhere to go.
    client->event_loop = mirt_event_loop_alloc();
    mirt_event_loop_subscribe_event_flag(
        client->event_loop, client->event_flag,
        static_cast<MirtEventLoopEvent>(MirtEventLoopEventIn | MirtEventLoopEventFlagEdge),
        on_event, client);
    PipeSideBundle bundle = pipe_alloc(kPipeSize, 1);
    client->own_pipe = bundle.alices_side;
    client->shell_pipe = bundle.bobs_side;
    pipe_attach_to_event_loop(client->own_pipe, client->event_loop);
    pipe_set_callback_context(client->own_pipe, client);
    pipe_set_data_arrived_callback(client->own_pipe, on_shell_output,
                                   static_cast<MirtEventLoopEvent>(0));
    pipe_set_broken_callback(client->own_pipe, on_shell_gone, MirtEventLoopEventFlagEdge);

    // Until this returns, only on_tcp_err is installed on the socket.
    on_tcpip_and_wait(client, install_callbacks);

    client->main_registry = static_cast<CliRegistry*>(mirt_record_open(RECORD_CLI));
    client->shell =
        cli_shell_alloc(cli_main_motd, nullptr, client->shell_pipe, client->main_registry, nullptr);
    // The shell frees its own side of the pipe when it exits, so only own_pipe is freed here.
    cli_shell_free_pipe_on_exit(client->shell);
    cli_shell_start(client->shell);

    MIRT_LOG_D(TAG, "Started for %s:%d", client->peer_address, (int)client->peer_port);
    mirt_event_loop_run(client->event_loop);

    // The TCP/IP thread forgets the connection on an error: read it there.
    on_tcpip_and_wait(client, [](void* c) {
        CliSocketClient* self = static_cast<CliSocketClient*>(c);
        if (!self->socket) {
            self->peer_address[0] = 0;
            self->peer_port = 0;
        }
        release_tcpip(self);
    });
    MIRT_LOG_D(TAG, "Stopped for %s:%d", client->peer_address[0] ? client->peer_address : "NULL",
               (int)client->peer_port);
    // Closes on the TCP/IP thread before the pipe is freed, so on_tcp_recv can no longer write
    // into it.
    on_tcpip_and_wait(client, close_connection);
    pipe_detach_from_event_loop(client->own_pipe);
    pipe_free(client->own_pipe);
    client->own_pipe = nullptr;
    // Waits for the shell thread to finish before freeing it.
    cli_shell_join(client->shell);
    cli_shell_free(client->shell);
    client->shell = nullptr;
    // Balances the record opened before the shell was created.
    mirt_record_close(RECORD_CLI);
    mirt_event_loop_unsubscribe(client->event_loop, client->event_flag);
    mirt_event_loop_free(client->event_loop);
    return 0;
}

// Called only from on_thread_state, after client_thread has returned.
void free_client(CliSocketClient* client) {
    mirt_semaphore_free(client->tcpip_semaphore);
    mirt_semaphore_free(client->tx_semaphore);
    mirt_event_flag_free(client->event_flag);
    mirt_free(client);
}

void on_thread_state(MirtThread* thread, MirtThreadState state, void* context) {
    if (state != MirtThreadStateStopped) return;
    free_client(static_cast<CliSocketClient*>(context));
    mirt_thread_free(thread);
}

}  // namespace

// Must run on the TCP/IP thread; both semaphores start empty with a maximum of one.
CliSocketClient* cli_socket_client_alloc(NetTcpPcb* socket) {
    mirt_check(tcpip_is_current_thread());
    CliSocketClient* client = mirt_new_zeroed<CliSocketClient>();
    client->socket = socket;
    client->tcpip_semaphore = mirt_semaphore_alloc(1, 0);
    client->tx_semaphore = mirt_semaphore_alloc(1, 0);
    client->event_flag = mirt_event_flag_alloc();
    // Peer address and port are copied now, so the log lines keep them after the socket is gone.
    net_ip4_to_str(net_tcp_remote_ip(socket), client->peer_address);
    client->peer_port = net_tcp_remote_port(socket);
    // Until the client thread installs the rest, a reset only has to forget the connection.
    net_tcp_arg(socket, client);
    net_tcp_err(socket, on_tcp_err);
    return client;
}

void cli_socket_client_start(CliSocketClient* client) {
    MirtThread* thread =
        mirt_thread_alloc_ex("CliSocketClient", kThreadStack, client_thread, client);
    // The state callback frees the client and the thread once the thread stops, so the caller must
    // not use client afterwards.
    mirt_thread_set_state_callback(thread, on_thread_state);
    mirt_thread_set_state_context(thread, client);
    mirt_thread_start(thread);
}
