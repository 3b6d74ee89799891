// TCP connections over the board's network interfaces, with the callbacks and buffers of a small
// embedded stack.
#include "applications/services/network/net_tcp.h"

#include <cstdio>
#include <cstring>

#include "applications/services/network/net_tcp_i.h"
#include "applications/services/network/tcpip.h"
#include "mirt/core/check.h"
#include "mirt/core/kernel.h"
#include "mirt/core/memmgr.h"
#include "mirt_hal/net.h"
#include "mirt_hal/net_poll.h"
#include "mirt_hal/net_socket.h"

namespace {

// The most poller handles one listener keeps; mirt_hal_net_listener_get_handles is asked for no
// more than this, and listener_sources is sized by it.
constexpr size_t kMaxListenerSources = 4;
// Poll time-out while a refused chain is parked, so net_tcp_after_events offers it again within
// about 2 ms even when no socket becomes ready.
constexpr int kRefusedRetryMs = 2;
// How long a connection closed by the application may keep flushing its send buffer before it is
// reset instead.
constexpr uint32_t kCloseLingerMs = 10000;
// How long accepting stops after the interface ran out of handles or memory; the listener's
// sources are unwatched meanwhile.
constexpr uint32_t kAcceptPauseMs = 100;
// Interface-side send buffer set on every accepted client socket, on top of the connection's own
// NET_TCP_SND_BUF buffer.
constexpr size_t kInterfaceSendBuffer = 8192;

}  // namespace

// One handle is either a listener (listener set, listener_sources filled) or a connection
// (source.handle >= 0); a handle fresh from net_tcp_new is neither until it listens. Every field
// is touched only on the TCP/IP thread.
struct NetTcpPcb {
    NetTcpState state;
    uint16_t local_port;
    void* arg;
    NetTcpAcceptFn accept_fn;
    NetTcpRecvFn recv_fn;
    NetTcpSentFn sent_fn;
    NetTcpErrFn err_fn;

    // Listener.
    MirtHalNetListener* listener;
    // Each source points back to this pcb; the poller hands the source back as event context,
    // which is how net_tcp_handle_event finds the pcb.
    NetSource listener_sources[kMaxListenerSources];
    size_t listener_source_count;
    // A tick value; it is compared through a signed difference so that tick wrap-around still
    // orders it correctly.
    uint32_t accept_paused_until;
    bool accept_paused;

    // Connection.
    NetSource source;
    MirtHalNetPeer peer;
    // Allocated only for accepted connections; writes append at send_length and flush moves the
    // unsent rest to the front.
    uint8_t* send_buffer;  // NET_TCP_SND_BUF bytes
    size_t send_length;    // bytes not yet handed to the interface
    size_t acked;          // bytes handed over since the last sent callback
    // When this reaches NET_TCP_WND, reading stops and POLL_IN interest is dropped; net_tcp_recved
    // lowers it again.
    size_t window_used;    // bytes given to the application and not yet recved
    // At most one chain is parked; while it is set nothing more is read, so later data can never
    // overtake it.
    NetBuf* refused;       // a chain the application could not take yet
    bool fin_received;     // the peer closed its side
    bool fin_pending;      // the null chain is still to be delivered
    bool closing;          // closed by the application; flushing what is left
    uint32_t close_deadline;
    // The event set last given to the poller, so update_interest can skip re-registering an
    // unchanged set.
    uint32_t registered_events;
    // For a listener: whether its sources are watched. For a connection: whether its handle is
    // registered with the poller.
    bool registered;

    // Set by kill; the pcb stays in g_pcbs until the end of the loop turn, so pointers held by
    // callbacks within that turn stay valid.
    bool dead;
    NetTcpPcb* next;
};

namespace {

// pcb_alloc pushes new handles at the head; net_tcp_after_events unlinks and frees the dead ones.
NetTcpPcb* g_pcbs = nullptr;  // every handle, live or waiting to be freed

// Crashes when called from any thread but the TCP/IP thread.
void check_thread() {
    mirt_check(tcpip_is_current_thread());
}

NetTcpPcb* pcb_alloc() {
    // Zeroed, so counts, flags and pointers start at zero or null; the handle is set to -1 because
    // the code treats every handle >= 0 as a live socket.
    NetTcpPcb* pcb = mirt_new_zeroed<NetTcpPcb>();
    pcb->source.handle = -1;
    pcb->next = g_pcbs;
    g_pcbs = pcb;
    return pcb;
}

void unregister_handle(int handle) {
    mirt_hal_net_poller_forget(tcpip_poller(), handle);
}

// The connection ends for good: no callback runs any more, the memory goes at the end of the
// loop turn.
void kill(NetTcpPcb* pcb, bool reset) {
    // A second kill of the same handle does nothing.
    if (pcb->dead) return;
    pcb->dead = true;
    pcb->state = NetTcpStateClosed;
    if (pcb->source.handle >= 0) {
        // The handle is unregistered before it is closed, so the poller no longer watches that
        // handle number.
        if (pcb->registered) unregister_handle(pcb->source.handle);
        // reset true makes an abortive close; the graceful paths in close and after_events pass
        // false.
        mirt_hal_net_socket_close(pcb->source.handle, reset);
        pcb->source.handle = -1;
    }
    for (size_t i = 0; i < pcb->listener_source_count; i++) {
        unregister_handle(pcb->listener_sources[i].handle);
    }
    pcb->listener_source_count = 0;
    if (pcb->listener) {
        mirt_hal_net_listener_close(pcb->listener);
        pcb->listener = nullptr;
    }
    // err_fn is left alone here: fail takes and clears it itself, and net_tcp_close clears it
    // before calling kill.
    pcb->recv_fn = nullptr;
    pcb->sent_fn = nullptr;
    pcb->accept_fn = nullptr;
}

// A reset or failure seen by the stack: the application hears of it through err.
void fail(NetTcpPcb* pcb, NetErr err) {
    // err_fn and arg are taken and cleared before kill, so the err callback runs exactly once and
    // finds the handle already dead (its memory lives on until the end of the turn).
    NetTcpErrFn err_fn = pcb->err_fn;
    void* arg = pcb->arg;
    pcb->err_fn = nullptr;
    kill(pcb, true);
    if (err_fn) err_fn(arg, err);
}

NetBuf* buf_alloc(size_t len) {
    // Header and payload share one allocation, so the single mirt_free per buffer in net_buf_free
    // releases both; len fits uint16 because receive reads at most NET_TCP_SEGMENT bytes.
    NetBuf* buf = static_cast<NetBuf*>(mirt_malloc(sizeof(NetBuf) + len));
    buf->payload = reinterpret_cast<uint8_t*>(buf + 1);
    buf->len = static_cast<uint16_t>(len);
    buf->tot_len = static_cast<uint16_t>(len);
    return buf;
}

// Hands what is in the send buffer to the interface.
void flush(NetTcpPcb* pcb) {
    // Sends until the buffer is empty, the interface would block, or the send fails.
    while (pcb->send_length > 0 && !pcb->dead) {
        size_t sent = 0;
        const MirtHalNetIo io =
            mirt_hal_net_socket_send(pcb->source.handle, pcb->send_buffer, pcb->send_length, &sent);
        // The rest stays buffered; update_interest then asks for POLL_OUT, and
        // net_tcp_handle_event calls flush again once the socket is writable.
        if (io == MirtHalNetIoWouldBlock) return;
        if (io != MirtHalNetIoOk) {
            fail(pcb, NetErrRst);
            return;
        }
        // Example: send_length 6000 and sent 4096 move the last 1904 bytes to the front, leave
        // send_length 1904 and add 4096 to acked, reported later by the sent callback.
        memmove(pcb->send_buffer, pcb->send_buffer + sent, pcb->send_length - sent);
        pcb->send_length -= sent;
        pcb->acked += sent;
    }
}

// Offers a chain to the application. False when it refused it (kept for later).
bool deliver(NetTcpPcb* pcb, NetBuf* chain) {
    // With no recv callback the chain is parked; net_tcp_after_events offers it again once a
    // callback is set.
    if (!pcb->recv_fn) {
        pcb->refused = chain;
        return false;
    }
    const NetErr result = pcb->recv_fn(pcb->arg, pcb, chain, NetErrOk);
    // NetErrMem means the application took nothing, so the chain stays parked; if the callback
    // ended the handle, nothing is parked.
    if (result == NetErrMem && !pcb->dead) {
        pcb->refused = chain;
        return false;
    }
    // For any other result the stack keeps no reference to the chain.
    return true;
}

void deliver_fin(NetTcpPcb* pcb) {
    // Without a recv callback fin_pending stays set, and net_tcp_after_events tries again on a
    // later turn.
    if (!pcb->recv_fn) return;
    pcb->fin_pending = false;
    pcb->recv_fn(pcb->arg, pcb, nullptr, NetErrOk);
}

void receive(NetTcpPcb* pcb) {
    while (!pcb->dead && !pcb->refused && !pcb->fin_received && pcb->recv_fn &&
           pcb->window_used < NET_TCP_WND) {
        // Example: window_used 1900 leaves room 148; window_used 0 gives room 2048, capped at 256.
        size_t room = NET_TCP_WND - pcb->window_used;
        if (room > NET_TCP_SEGMENT) room = NET_TCP_SEGMENT;
        uint8_t data[NET_TCP_SEGMENT];
        size_t got = 0;
        const MirtHalNetIo io = mirt_hal_net_socket_recv(pcb->source.handle, data, room, &got);
        if (io == MirtHalNetIoWouldBlock) return;
        if (io == MirtHalNetIoError) {
            fail(pcb, NetErrRst);
            return;
        }
        // Closed is the peer's orderly end of stream; only Established moves on to CloseWait.
        if (io == MirtHalNetIoClosed) {
            pcb->fin_received = true;
            pcb->fin_pending = true;
            if (pcb->state == NetTcpStateEstablished) pcb->state = NetTcpStateCloseWait;
            deliver_fin(pcb);
            return;
        }
        // Each read becomes a one-buffer chain. window_used counts it even when the chain is
        // refused, so the window stays closed until the application calls net_tcp_recved.
        NetBuf* chain = buf_alloc(got);
        memcpy(chain->payload, data, got);
        pcb->window_used += got;
        deliver(pcb, chain);
    }
}

void accept_clients(NetTcpPcb* listener, int handle) {
    // Accepts until nothing is pending, the listener ends, or the interface runs out of resources.
    while (!listener->dead && !listener->accept_paused) {
        MirtHalNetPeer peer{};
        int client = -1;
        const MirtHalNetAcceptResult result =
            mirt_hal_net_accept_client(listener->listener, handle, &client, &peer);
        if (result == MirtHalNetAcceptNone) return;
        if (result == MirtHalNetAcceptNoResources) {
            // Out of handles or memory: tell the application, wait a little.
            listener->accept_paused = true;
            // While accept_paused is set, update_interest unwatches the listener's sources, and
            // net_tcp_after_events clears the flag once this tick passes.
            listener->accept_paused_until = mirt_get_tick() + kAcceptPauseMs;
            if (listener->accept_fn) listener->accept_fn(listener->arg, nullptr, NetErrMem);
            return;
        }
        mirt_hal_net_socket_set_send_buffer(client, kInterfaceSendBuffer);
        NetTcpPcb* pcb = pcb_alloc();
        pcb->state = NetTcpStateEstablished;
        pcb->local_port = listener->local_port;
        // The source's back-pointer lets net_tcp_handle_event find this pcb; the handle is
        // registered with the poller by update_interest in net_tcp_after_events.
        pcb->source = {NetSourceKindConnection, client, pcb};
        pcb->peer = peer;
        pcb->send_buffer = static_cast<uint8_t*>(mirt_malloc(NET_TCP_SND_BUF));
        // With no accept callback, or any result but NetErrOk, the new connection is reset; the
        // dead check covers a callback that already closed or aborted it.
        if (!listener->accept_fn || listener->accept_fn(listener->arg, pcb, NetErrOk) != NetErrOk) {
            if (!pcb->dead) kill(pcb, true);
        }
    }
}

void update_interest(NetTcpPcb* pcb) {
    if (pcb->dead) return;
    if (pcb->listener) {
        // A listener's sources are all watched or all unwatched, switched only when the pause
        // changes.
        const bool want = !pcb->accept_paused;
        if (want != pcb->registered) {
            for (size_t i = 0; i < pcb->listener_source_count; i++) {
                NetSource* source = &pcb->listener_sources[i];
                if (want) {
                    mirt_hal_net_poller_watch(tcpip_poller(), source->handle, MIRT_HAL_NET_POLL_IN,
                                              source);
                } else {
                    unregister_handle(source->handle);
                }
            }
            pcb->registered = want;
        }
        return;
    }
    if (pcb->source.handle < 0) return;
    uint32_t events = 0;
    // POLL_IN is asked for only when receive would actually read, so the loop is not woken for
    // data it cannot take.
    if (!pcb->fin_received && !pcb->refused && pcb->recv_fn && pcb->window_used < NET_TCP_WND) {
        events |= MIRT_HAL_NET_POLL_IN;
    }
    if (pcb->send_length > 0) events |= MIRT_HAL_NET_POLL_OUT;
    // Skips the poller call when the event set is unchanged.
    if (pcb->registered && events == pcb->registered_events) return;
    // Errors and hang-ups are always reported.
    mirt_hal_net_poller_watch(tcpip_poller(), pcb->source.handle, events, &pcb->source);
    pcb->registered = true;
    pcb->registered_events = events;
}

void free_pcb(NetTcpPcb* pcb) {
    if (pcb->refused) net_buf_free(pcb->refused);
    mirt_free(pcb->send_buffer);
    mirt_free(pcb);
}

}  // namespace

void net_tcp_handle_event(NetSource* source, uint32_t events) {
    NetTcpPcb* pcb = source->pcb;
    // Dead pcbs stay in the list until the end of the turn, so events reported for them in the
    // same poll are ignored.
    if (pcb->dead) return;
    if (source->kind == NetSourceKindListener) {
        accept_clients(pcb, source->handle);
        return;
    }
    // Writing comes first; flush can kill the pcb, hence the dead check before reading.
    if (events & MIRT_HAL_NET_POLL_OUT) flush(pcb);
    if (!pcb->dead &&
        (events & (MIRT_HAL_NET_POLL_IN | MIRT_HAL_NET_POLL_HANG_UP | MIRT_HAL_NET_POLL_ERROR))) {
        // A closing pcb has no recv callback: arriving data is read in 512-byte pieces and
        // dropped, and end of stream or an error ends it without a reset.
        if (pcb->closing) {
            // Closed by the application: what still arrives is dropped.
            uint8_t sink[512];
            size_t got = 0;
            const MirtHalNetIo io =
                mirt_hal_net_socket_recv(pcb->source.handle, sink, sizeof(sink), &got);
            if (io == MirtHalNetIoClosed || io == MirtHalNetIoError) kill(pcb, false);
        } else if ((events & MIRT_HAL_NET_POLL_ERROR) ||
                   ((events & MIRT_HAL_NET_POLL_HANG_UP) && pcb->fin_received)) {
            fail(pcb, NetErrRst);
        } else {
            receive(pcb);
        }
    }
}

// Runs once per loop turn after the events and the queued callbacks; the result is the shortest
// wait any handle needs, or -1.
int net_tcp_after_events() {
    int timeout = -1;
    const uint32_t now = mirt_get_tick();
    // Callbacks may add handles at the head; those are looked at in the next turn.
    for (NetTcpPcb* pcb = g_pcbs; pcb; pcb = pcb->next) {
        if (pcb->dead) continue;
        if (pcb->listener && pcb->accept_paused) {
            // Pause over: the flag is cleared here and update_interest below watches the listener
            // again.
            if ((int32_t)(now - pcb->accept_paused_until) >= 0) {
                pcb->accept_paused = false;
            } else if (timeout < 0 || timeout > (int)kAcceptPauseMs) {
                timeout = (int)kAcceptPauseMs;
            }
        }
        // Offers the parked chain again; deliver parks it once more on NetErrMem.
        if (pcb->refused && pcb->recv_fn) {
            NetBuf* chain = pcb->refused;
            pcb->refused = nullptr;
            deliver(pcb, chain);
        }
        // 2 ms wins over every other time-out here, since the later checks only lower values above
        // 100.
        if (!pcb->dead && pcb->refused) timeout = kRefusedRetryMs;
        // The FIN goes out only after the parked chain, so end of stream never overtakes data.
        if (!pcb->dead && pcb->fin_pending && !pcb->refused) deliver_fin(pcb);
        if (!pcb->dead && pcb->acked > 0 && pcb->sent_fn) {
            while (pcb->acked > 0 && pcb->sent_fn && !pcb->dead) {
                // The callback takes a uint16_t: acked 70000 is reported as 65535, then 4465.
                const uint16_t len = pcb->acked > 0xFFFF ? 0xFFFF : (uint16_t)pcb->acked;
                pcb->acked -= len;
                pcb->sent_fn(pcb->arg, pcb, len);
            }
        } else if (!pcb->sent_fn) {
            // With no sent callback the count is dropped instead of growing.
            pcb->acked = 0;
        }
        if (!pcb->dead && pcb->closing) {
            if (pcb->send_length == 0) {
                // Everything is flushed: the send side is shut so the peer sees end of stream,
                // then the handle ends without a reset.
                mirt_hal_net_socket_shutdown_send(pcb->source.handle);
                kill(pcb, false);
            } else if ((int32_t)(now - pcb->close_deadline) >= 0) {
                // Deadline passed with data still buffered: the connection is reset.
                kill(pcb, true);
            } else if (timeout < 0 || timeout > 100) {
                timeout = 100;
            }
        }
        // Interest follows the changes made above in this turn.
        update_interest(pcb);
    }
    // Second pass: unlinks through a pointer to each link and frees dead pcbs, including those
    // killed by callbacks earlier in this turn.
    for (NetTcpPcb** link = &g_pcbs; *link;) {
        NetTcpPcb* pcb = *link;
        if (pcb->dead) {
            *link = pcb->next;
            free_pcb(pcb);
        } else {
            link = &pcb->next;
        }
    }
    return timeout;
}

NetTcpPcb* net_tcp_new() {
    check_thread();
    NetTcpPcb* pcb = pcb_alloc();
    pcb->state = NetTcpStateClosed;
    return pcb;
}

NetErr net_tcp_bind(NetTcpPcb* pcb, uint16_t port) {
    check_thread();
    mirt_check(pcb && !pcb->dead && pcb->state == NetTcpStateClosed && !pcb->listener);
    // Port 0 is refused.
    if (port == 0) return NetErrVal;
    pcb->local_port = port;
    return NetErrOk;
}

NetTcpPcb* net_tcp_listen_with_backlog(NetTcpPcb* pcb, uint8_t backlog) {
    check_thread();
    mirt_check(pcb && !pcb->dead && pcb->local_port != 0 && pcb->state == NetTcpStateClosed);
    MirtHalNetListener* listener = mirt_hal_net_listen(pcb->local_port, backlog);
    // On failure the pcb is left as it was and still belongs to the caller.
    if (!listener) return nullptr;
    int handles[kMaxListenerSources];
    const size_t count = mirt_hal_net_listener_get_handles(listener, handles, kMaxListenerSources);
    pcb->listener = listener;
    pcb->listener_source_count = count;
    for (size_t i = 0; i < count; i++) {
        pcb->listener_sources[i] = {NetSourceKindListener, handles[i], pcb};
    }
    pcb->state = NetTcpStateListen;
    // Starts watching the listener's sources.
    update_interest(pcb);
    return pcb;
}

void net_tcp_arg(NetTcpPcb* pcb, void* arg) {
    check_thread();
    mirt_check(pcb && !pcb->dead);
    pcb->arg = arg;
}

void net_tcp_accept(NetTcpPcb* pcb, NetTcpAcceptFn accept) {
    check_thread();
    mirt_check(pcb && !pcb->dead);
    pcb->accept_fn = accept;
}

void net_tcp_recv(NetTcpPcb* pcb, NetTcpRecvFn recv) {
    check_thread();
    mirt_check(pcb && !pcb->dead);
    pcb->recv_fn = recv;
    // POLL_IN interest depends on recv_fn, so it is recomputed.
    update_interest(pcb);
}

void net_tcp_sent(NetTcpPcb* pcb, NetTcpSentFn sent) {
    check_thread();
    mirt_check(pcb && !pcb->dead);
    pcb->sent_fn = sent;
}

void net_tcp_err(NetTcpPcb* pcb, NetTcpErrFn err) {
    check_thread();
    mirt_check(pcb && !pcb->dead);
    pcb->err_fn = err;
}

NetErr net_tcp_write(NetTcpPcb* pcb, const void* data, uint16_t len, uint8_t flags) {
    check_thread();
    mirt_check(pcb && !pcb->dead);
    // Only copying writes are accepted; other flag bits such as NET_TCP_WRITE_FLAG_MORE change
    // nothing.
    mirt_check(flags & NET_TCP_WRITE_FLAG_COPY);
    mirt_check(data || len == 0);
    if (pcb->closing || pcb->source.handle < 0) return NetErrConn;
    // send_length never exceeds NET_TCP_SND_BUF, so the difference cannot wrap. Example:
    // send_length 7500 leaves 692; a write of 1000 gets NetErrMem and copies nothing.
    if (len > NET_TCP_SND_BUF - pcb->send_length) return NetErrMem;
    // Only buffered here; net_tcp_output sends it, or flush does once net_tcp_after_events has
    // asked for POLL_OUT.
    memcpy(pcb->send_buffer + pcb->send_length, data, len);
    pcb->send_length += len;
    return NetErrOk;
}

NetErr net_tcp_output(NetTcpPcb* pcb) {
    check_thread();
    mirt_check(pcb && !pcb->dead);
    if (pcb->source.handle < 0) return NetErrConn;
    flush(pcb);
    // flush may kill the handle; NetErrOk is still returned, and the reset reaches the err
    // callback instead.
    if (!pcb->dead) update_interest(pcb);
    return NetErrOk;
}

size_t net_tcp_sndbuf(NetTcpPcb* pcb) {
    check_thread();
    mirt_check(pcb && !pcb->dead);
    if (pcb->source.handle < 0) return 0;
    return NET_TCP_SND_BUF - pcb->send_length;
}

void net_tcp_recved(NetTcpPcb* pcb, uint16_t len) {
    check_thread();
    mirt_check(pcb && !pcb->dead);
    // Clamped at 0: window_used 300 and len 500 give 0 rather than wrapping.
    pcb->window_used = len > pcb->window_used ? 0 : pcb->window_used - len;
    update_interest(pcb);
}

NetErr net_tcp_close(NetTcpPcb* pcb) {
    check_thread();
    // Every callback is cleared, so the application hears nothing more about this handle, not even
    // errors.
    mirt_check(pcb && !pcb->dead && !pcb->closing);
    pcb->recv_fn = nullptr;
    pcb->sent_fn = nullptr;
    pcb->err_fn = nullptr;
    pcb->accept_fn = nullptr;
    // A listener or a handle without a socket ends at once.
    if (pcb->source.handle < 0) {
        kill(pcb, false);
        return NetErrOk;
    }
    pcb->closing = true;
    pcb->state = NetTcpStateFinWait1;
    pcb->close_deadline = mirt_get_tick() + kCloseLingerMs;
    // Parked data is dropped, since nothing will read it now.
    if (pcb->refused) {
        net_buf_free(pcb->refused);
        pcb->refused = nullptr;
    }
    // The first flush runs now; net_tcp_after_events keeps flushing until the buffer is empty or
    // close_deadline passes.
    flush(pcb);
    return NetErrOk;
}

void net_tcp_abort(NetTcpPcb* pcb) {
    check_thread();
    mirt_check(pcb && !pcb->dead);
    // The reset and the err callback with NetErrAbrt both happen before this returns.
    fail(pcb, NetErrAbrt);
}

NetTcpState net_tcp_get_state(NetTcpPcb* pcb) {
    check_thread();
    // There is no dead check: a handle killed in this turn reads as Closed until it is freed at
    // the end of the turn.
    mirt_check(pcb);
    return pcb->state;
}

uint32_t net_tcp_remote_ip(NetTcpPcb* pcb) {
    mirt_check(pcb);
    return pcb->peer.address;
}

uint16_t net_tcp_remote_port(NetTcpPcb* pcb) {
    mirt_check(pcb);
    return pcb->peer.port;
}

const char* net_ip4_to_str(uint32_t address, char* out) {
    snprintf(out, 16, "%u.%u.%u.%u", (unsigned)(address >> 24) & 0xFF,
             (unsigned)(address >> 16) & 0xFF, (unsigned)(address >> 8) & 0xFF,
             (unsigned)address & 0xFF);
    return out;
}

void net_buf_free(NetBuf* chain) {
    while (chain) {
        NetBuf* next = chain->next;
        mirt_free(chain);
        chain = next;
    }
}

uint16_t net_buf_copy_partial(const NetBuf* chain, void* data, uint16_t len, uint16_t offset) {
    uint8_t* out = static_cast<uint8_t*>(data);
    uint16_t copied = 0;
    for (const NetBuf* buf = chain; buf && copied < len; buf = buf->next) {
        // Whole buffers before offset are skipped. Example: buffers of 256 and 100 bytes, offset
        // 300, len 50: the first is skipped leaving offset 44, then 50 bytes are copied from the
        // second starting at 44.
        if (offset >= buf->len) {
            offset = static_cast<uint16_t>(offset - buf->len);
            continue;
        }
        uint16_t take = static_cast<uint16_t>(buf->len - offset);
        if (take > len - copied) take = static_cast<uint16_t>(len - copied);
        memcpy(out + copied, buf->payload + offset, take);
        copied = static_cast<uint16_t>(copied + take);
        offset = 0;
    }
    return copied;
}

size_t net_tcp_get_pcb_count() {
    size_t count = 0;
    // Dead handles still waiting to be freed are not counted.
    for (NetTcpPcb* pcb = g_pcbs; pcb; pcb = pcb->next) count += pcb->dead ? 0 : 1;
    return count;
}
