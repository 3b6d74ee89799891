// The TCP/IP thread and its hand-over queue.
#include "applications/services/network/tcpip.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "applications/services/network/net_tcp_i.h"
#include "mirt/core/check.h"
#include "mirt/core/message_queue.h"
#include "mirt/core/thread.h"

namespace {

constexpr uint32_t kQueueLength = 64;
constexpr size_t kThreadStack = 4096;
constexpr int kMaxEvents = 32;

struct TcpipMessage {
    TcpipCallbackFn callback;
    void* context;
};

struct Tcpip {
    MirtThread* thread;
    MirtMessageQueue* queue;
    int epoll_fd;
    NetSource wake;
    TcpipInitDoneFn init_done;
    void* init_context;
};

Tcpip g_tcpip;
std::atomic<bool> g_running{false};

void drain_queue() {
    uint64_t count = 0;
    while (read(g_tcpip.wake.fd, &count, sizeof(count)) < 0 && errno == EINTR) {
    }
    TcpipMessage message;
    while (mirt_message_queue_get(g_tcpip.queue, &message, 0) == MirtStatusOk) {
        message.callback(message.context);
    }
}

int32_t tcpip_thread(void*) {
    g_tcpip.epoll_fd = epoll_create1(EPOLL_CLOEXEC);
    mirt_check(g_tcpip.epoll_fd >= 0);
    g_tcpip.wake = {NetSourceKindWake, eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC), nullptr};
    mirt_check(g_tcpip.wake.fd >= 0);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = &g_tcpip.wake;
    mirt_check(epoll_ctl(g_tcpip.epoll_fd, EPOLL_CTL_ADD, g_tcpip.wake.fd, &event) == 0);
    g_running.store(true);
    g_tcpip.init_done(g_tcpip.init_context);

    epoll_event events[kMaxEvents];
    int timeout = -1;
    for (;;) {
        const int count = epoll_wait(g_tcpip.epoll_fd, events, kMaxEvents, timeout);
        mirt_check(count >= 0 || errno == EINTR);
        for (int i = 0; i < count; i++) {
            NetSource* source = static_cast<NetSource*>(events[i].data.ptr);
            if (source->kind == NetSourceKindWake) {
                drain_queue();
            } else {
                net_tcp_handle_event(source, events[i].events);
            }
        }
        timeout = net_tcp_after_events();
    }
}

}  // namespace

int tcpip_poll_fd() {
    return g_tcpip.epoll_fd;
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
    const uint64_t one = 1;
    while (write(g_tcpip.wake.fd, &one, sizeof(one)) < 0 && errno == EINTR) {
    }
    return NetErrOk;
}

bool tcpip_is_current_thread() {
    return g_tcpip.thread && mirt_thread_get_current() == g_tcpip.thread;
}
