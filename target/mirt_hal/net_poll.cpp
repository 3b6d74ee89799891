// The poller is an epoll set of host sockets plus an eventfd for wake-ups.
#include "mirt_hal/net_poll.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

#include "mirt/core/check.h"

// wake_fd is an eventfd registered in epoll_fd under the poller's own address, which is how a wait
// tells a wake-up from a watched handle.
struct MirtHalNetPoller {
    int epoll_fd;
    int wake_fd;
};

namespace {

// At most this many events are fetched per wait; a larger `max` is capped to it.
constexpr size_t kMaxBatch = 64;

uint32_t to_host(uint32_t events) {
    uint32_t host = 0;
    if (events & MIRT_HAL_NET_POLL_IN) host |= EPOLLIN;
    if (events & MIRT_HAL_NET_POLL_OUT) host |= EPOLLOUT;
    return host;
}

// epoll reports EPOLLERR and EPOLLHUP whether they were requested or not, so they are mapped here
// even though to_host never asks for them.
uint32_t from_host(uint32_t host) {
    uint32_t events = 0;
    if (host & EPOLLIN) events |= MIRT_HAL_NET_POLL_IN;
    if (host & EPOLLOUT) events |= MIRT_HAL_NET_POLL_OUT;
    if (host & EPOLLERR) events |= MIRT_HAL_NET_POLL_ERROR;
    if (host & EPOLLHUP) events |= MIRT_HAL_NET_POLL_HANG_UP;
    return events;
}

// One read resets the eventfd counter to zero, however many wakes were posted. When the counter is
// already zero, the non-blocking read fails with EAGAIN and the loop ends.
void drain_wake(int wake_fd) {
    uint64_t count = 0;
    while (read(wake_fd, &count, sizeof(count)) < 0 && errno == EINTR) {
    }
}

}  // namespace

MirtHalNetPoller* mirt_hal_net_poller_alloc() {
    auto* poller =
        new MirtHalNetPoller{epoll_create1(EPOLL_CLOEXEC), eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)};
    mirt_check(poller->epoll_fd >= 0 && poller->wake_fd >= 0);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = poller;  // the poller itself marks its wake-up
    mirt_check(epoll_ctl(poller->epoll_fd, EPOLL_CTL_ADD, poller->wake_fd, &event) == 0);
    return poller;
}

void mirt_hal_net_poller_free(MirtHalNetPoller* poller) {
    if (!poller) return;
    close(poller->wake_fd);
    close(poller->epoll_fd);
    delete poller;
}

void mirt_hal_net_poller_watch(MirtHalNetPoller* poller, int handle, uint32_t events,
                               void* context) {
    mirt_check(poller && handle >= 0 && context);
    epoll_event event{};
    event.events = to_host(events);
    event.data.ptr = context;
    // MOD comes first, so a handle already watched only changes its interest bits and context;
    // ENOENT means the handle is new, so it is added.
    if (epoll_ctl(poller->epoll_fd, EPOLL_CTL_MOD, handle, &event) == 0) return;
    mirt_check(errno == ENOENT);
    mirt_check(epoll_ctl(poller->epoll_fd, EPOLL_CTL_ADD, handle, &event) == 0);
}

void mirt_hal_net_poller_forget(MirtHalNetPoller* poller, int handle) {
    mirt_check(poller);
    epoll_ctl(poller->epoll_fd, EPOLL_CTL_DEL, handle, nullptr);
}

size_t mirt_hal_net_poller_wait(MirtHalNetPoller* poller, MirtHalNetPollEvent* events, size_t max,
                                int32_t timeout_ms) {
    mirt_check(poller && events && max > 0);
    epoll_event host[kMaxBatch];
    const int limit = (int)(max < kMaxBatch ? max : kMaxBatch);
    const int count = epoll_wait(poller->epoll_fd, host, limit, timeout_ms < 0 ? -1 : timeout_ms);
    if (count < 0) {
        mirt_check(errno == EINTR);
        return 0;
    }
    size_t filled = 0;
    for (int i = 0; i < count; i++) {
        // The wake-up entry yields no event, so a return of 0 can mean a timeout, an interruption
        // or a wake-up.
        if (host[i].data.ptr == poller) {
            drain_wake(poller->wake_fd);
            continue;
        }
        events[filled++] = {host[i].data.ptr, from_host(host[i].events)};
    }
    return filled;
}

// Adds 1 to the eventfd counter, so several wakes posted before a wait end only that one wait.
void mirt_hal_net_poller_wake(MirtHalNetPoller* poller) {
    mirt_check(poller);
    const uint64_t one = 1;
    while (write(poller->wake_fd, &one, sizeof(one)) < 0 && errno == EINTR) {
    }
}
