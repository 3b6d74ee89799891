// The TCP/IP thread and its hand-over queue.
#include "applications/services/network/tcpip.h"

#include <atomic>

#include "applications/services/network/net_tcp_i.h"
#include "mirt/core/check.h"
#include "mirt/core/message_queue.h"
#include "mirt/core/thread.h"

namespace {

// tcpip_callback blocks while 64 messages are pending.
constexpr uint32_t kQueueLength = 64;
constexpr size_t kThreadStack = 4096;
constexpr size_t kMaxEvents = 32;

struct TcpipMessage {
    TcpipCallbackFn callback;
    void* context;
};

struct Tcpip {
    MirtThread* thread;
    MirtMessageQueue* queue;
    MirtHalNetPoller* poller;
    TcpipInitDoneFn init_done;
    void* init_context;
};

Tcpip g_tcpip;
// Set on the TCP/IP thread before init_done runs, and read from any thread.
std::atomic<bool> g_running{false};

void drain_queue() {
    TcpipMessage message;
    // A zero wait takes only what is already queued, so the loop never blocks here.
    while (mirt_message_queue_get(g_tcpip.queue, &message, 0) == MirtStatusOk) {
        message.callback(message.context);
    }
}

int32_t tcpip_thread(void*) {
    // Created before g_running is set, so any tcpip_callback that passes its running check finds a
    // poller to wake.
    g_tcpip.poller = mirt_hal_net_poller_alloc();
    g_running.store(true);
    g_tcpip.init_done(g_tcpip.init_context);

    MirtHalNetPollEvent events[kMaxEvents];
    int timeout = -1;
    for (;;) {
        // The time-out comes from the previous net_tcp_after_events; -1 waits until an event or a
        // wake-up.
        const size_t count = mirt_hal_net_poller_wait(g_tcpip.poller, events, kMaxEvents, timeout);
        for (size_t i = 0; i < count; i++) {
            net_tcp_handle_event(static_cast<NetSource*>(events[i].context), events[i].events);
        }
        // A wake-up ends the wait without an event: what was queued is taken on every turn.
        drain_queue();
        timeout = net_tcp_after_events();
    }
}

}  // namespace

MirtHalNetPoller* tcpip_poller() {
    return g_tcpip.poller;
}

void tcpip_init(TcpipInitDoneFn init_done, void* context) {
    mirt_check(init_done);
    mirt_check(!g_tcpip.thread);
    g_tcpip.init_done = init_done;
    g_tcpip.init_context = context;
    g_tcpip.queue = mirt_message_queue_alloc(kQueueLength, sizeof(TcpipMessage));
    g_tcpip.thread = mirt_thread_alloc_service("tcpip_thread", kThreadStack, tcpip_thread, nullptr);
    mirt_thread_set_appid(g_tcpip.thread, "network");
    mirt_thread_start(g_tcpip.thread);
}

bool tcpip_is_running() {
    return g_running.load();
}

NetErr tcpip_callback(TcpipCallbackFn callback, void* context) {
    mirt_check(callback);
    mirt_check(g_running.load());
    const TcpipMessage message = {callback, context};
    mirt_check(mirt_message_queue_put(g_tcpip.queue, &message, MirtWaitForever) == MirtStatusOk);
    // Ends the poller's wait so the message is taken in the current turn.
    mirt_hal_net_poller_wake(g_tcpip.poller);
    return NetErrOk;
}

bool tcpip_is_current_thread() {
    // False until the thread has been allocated.
    return g_tcpip.thread && mirt_thread_get_current() == g_tcpip.thread;
}
