// The hardware layer's connection operations and poller, over a connected pair of host sockets.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "mirt_hal/net_poll.h"
#include "mirt_hal/net_socket.h"

namespace {

class NetFacadeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair_), 0);
        poller_ = mirt_hal_net_poller_alloc();
    }
    void TearDown() override {
        mirt_hal_net_poller_free(poller_);
        for (int fd : pair_) {
            if (fd >= 0) close(fd);
        }
    }
    // Events ready now (the wait does not block).
    size_t ready(MirtHalNetPollEvent* events, size_t max) {
        return mirt_hal_net_poller_wait(poller_, events, max, 0);
    }

    int pair_[2] = {-1, -1};
    MirtHalNetPoller* poller_ = nullptr;
    int context_a_ = 0;
    int context_b_ = 0;
};

TEST_F(NetFacadeTest, TransfersReportTheirOutcome) {
    char buffer[16];
    size_t done = 99;
    EXPECT_EQ(mirt_hal_net_socket_recv(pair_[0], buffer, sizeof(buffer), &done),
              MirtHalNetIoWouldBlock);
    EXPECT_EQ(done, 0u);
    ASSERT_EQ(mirt_hal_net_socket_send(pair_[1], "hello", 5, &done), MirtHalNetIoOk);
    EXPECT_EQ(done, 5u);
    ASSERT_EQ(mirt_hal_net_socket_recv(pair_[0], buffer, 3, &done), MirtHalNetIoOk);
    EXPECT_EQ(std::string(buffer, done), "hel");
    ASSERT_EQ(mirt_hal_net_socket_recv(pair_[0], buffer, sizeof(buffer), &done), MirtHalNetIoOk);
    EXPECT_EQ(std::string(buffer, done), "lo");

    // The peer ends its side: the end of stream, then sending to a gone peer fails.
    mirt_hal_net_socket_shutdown_send(pair_[1]);
    EXPECT_EQ(mirt_hal_net_socket_recv(pair_[0], buffer, sizeof(buffer), &done),
              MirtHalNetIoClosed);
    mirt_hal_net_socket_close(pair_[1], false);
    pair_[1] = -1;
    EXPECT_EQ(mirt_hal_net_socket_send(pair_[0], "x", 1, &done), MirtHalNetIoError);
}

TEST_F(NetFacadeTest, PollerReportsReadinessWithItsContext) {
    MirtHalNetPollEvent events[4];
    mirt_hal_net_poller_watch(poller_, pair_[0], MIRT_HAL_NET_POLL_IN, &context_a_);
    mirt_hal_net_poller_watch(poller_, pair_[1], 0, &context_b_);
    EXPECT_EQ(ready(events, 4), 0u);

    size_t done = 0;
    ASSERT_EQ(mirt_hal_net_socket_send(pair_[1], "x", 1, &done), MirtHalNetIoOk);
    ASSERT_EQ(ready(events, 4), 1u);
    EXPECT_EQ(events[0].context, &context_a_);
    EXPECT_EQ(events[0].events, MIRT_HAL_NET_POLL_IN);

    // Watching again changes the interest: the writable side now reports too.
    mirt_hal_net_poller_watch(poller_, pair_[1], MIRT_HAL_NET_POLL_OUT, &context_b_);
    ASSERT_EQ(ready(events, 4), 2u);
    const MirtHalNetPollEvent& out = events[0].context == &context_b_ ? events[0] : events[1];
    EXPECT_EQ(out.context, &context_b_);
    EXPECT_EQ(out.events, MIRT_HAL_NET_POLL_OUT);

    // Forgotten handles are quiet; a peer that goes away is a hang-up.
    mirt_hal_net_poller_forget(poller_, pair_[1]);
    mirt_hal_net_poller_forget(poller_, pair_[1]);  // twice is harmless
    mirt_hal_net_poller_watch(poller_, pair_[0], 0, &context_a_);
    EXPECT_EQ(ready(events, 4), 0u);
    mirt_hal_net_socket_close(pair_[1], true);
    pair_[1] = -1;
    ASSERT_EQ(ready(events, 4), 1u);
    EXPECT_EQ(events[0].context, &context_a_);
    EXPECT_TRUE(events[0].events & MIRT_HAL_NET_POLL_HANG_UP);
}

TEST_F(NetFacadeTest, WakeUpFromAnotherThreadEndsTheWaitWithoutAnEvent) {
    MirtHalNetPollEvent events[2];
    mirt_hal_net_poller_watch(poller_, pair_[0], MIRT_HAL_NET_POLL_IN, &context_a_);
    std::thread waker([this] { mirt_hal_net_poller_wake(poller_); });
    // No time limit: only the wake-up can end this wait.
    EXPECT_EQ(mirt_hal_net_poller_wait(poller_, events, 2, -1), 0u);
    waker.join();
    // A wake-up before the wait ends the next wait; it is consumed by it.
    mirt_hal_net_poller_wake(poller_);
    mirt_hal_net_poller_wake(poller_);
    EXPECT_EQ(mirt_hal_net_poller_wait(poller_, events, 2, -1), 0u);
    size_t done = 0;
    ASSERT_EQ(mirt_hal_net_socket_send(pair_[1], "x", 1, &done), MirtHalNetIoOk);
    ASSERT_EQ(mirt_hal_net_poller_wait(poller_, events, 2, -1), 1u);
    EXPECT_EQ(events[0].context, &context_a_);
}

}  // namespace
