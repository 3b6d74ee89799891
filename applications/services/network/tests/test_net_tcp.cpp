// The TCP/IP thread and the raw TCP interface, driven by host clients over the board's network
// layer.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "applications/services/network/net_tcp.h"
#include "applications/services/network/network.h"
#include "applications/services/network/tcpip.h"
#include "board/board.h"
#include "board/network.h"
#include "mirt/core/memmgr.h"
#include "mirt/core/record.h"
#include "mirt/core/thread.h"

namespace fs = std::filesystem;

namespace {

// Device-side port; the host port that reaches it comes from board_net_host_port.
constexpr uint16_t kPort = 23;

// Runs `body` on the TCP/IP thread and waits for it.
void on_tcpip(const std::function<void()>& body) {
    // Lives on the caller's stack, which stays valid because the caller waits for done before
    // returning.
    struct Call {
        const std::function<void()>* body;
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
    } call{&body, {}, {}, false};
    tcpip_callback(
        [](void* context) {
            Call* c = static_cast<Call*>(context);
            (*c->body)();
            // done is set and signalled under the mutex, so the waiter cannot miss it and leave
            // while the callback still touches call.
            std::lock_guard lock(c->mutex);
            c->done = true;
            c->cv.notify_all();
        },
        &call);
    std::unique_lock lock(call.mutex);
    call.cv.wait(lock, [&] { return call.done; });
}

template <typename Condition>
bool eventually(Condition condition, int limit_ms = 5000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A server on device port 23 whose behaviour the tests switch. All callbacks run on the TCP/IP
// thread; the test reads the counters through atomics.
struct Server {
    NetTcpPcb* listener = nullptr;
    // Set by on_accept; cleared by on_err or by tests that close it themselves.
    NetTcpPcb* client = nullptr;  // the latest connection
    std::atomic<bool> echo{true};
    std::atomic<bool> refuse{false};
    std::atomic<size_t> received{0};
    std::atomic<size_t> sent{0};
    std::atomic<int> fins{0};
    std::atomic<int> errors{0};
    std::atomic<int> last_error{0};
    std::atomic<uint32_t> peer_address{0};
    std::atomic<uint16_t> peer_port{0};
    std::string data;  // TCP/IP thread only
};

NetErr on_recv(void* arg, NetTcpPcb* pcb, NetBuf* p, NetErr) {
    Server* server = static_cast<Server*>(arg);
    if (!p) {
        server->fins++;
        return NetErrOk;
    }
    // NetErrMem makes the stack keep the chain, and its bytes keep the window closed.
    if (server->refuse) return NetErrMem;
    // An echo waits for room in the send buffer: the stack offers the data again later.
    if (server->echo && net_tcp_sndbuf(pcb) < p->tot_len) return NetErrMem;
    std::string chunk(p->tot_len, '\0');
    net_buf_copy_partial(p, chunk.data(), p->tot_len, 0);
    server->data += chunk;
    server->received += chunk.size();
    if (server->echo) {
        EXPECT_EQ(net_tcp_write(pcb, chunk.data(), (uint16_t)chunk.size(), NET_TCP_WRITE_FLAG_COPY),
                  NetErrOk);
        net_tcp_output(pcb);
    }
    // Reopens the window by the bytes just consumed.
    net_tcp_recved(pcb, p->tot_len);
    net_buf_free(p);
    return NetErrOk;
}

NetErr on_sent(void* arg, NetTcpPcb*, uint16_t len) {
    static_cast<Server*>(arg)->sent += len;
    return NetErrOk;
}

void on_err(void* arg, NetErr err) {
    Server* server = static_cast<Server*>(arg);
    server->client = nullptr;
    server->last_error = err;
    server->errors++;
}

NetErr on_accept(void* arg, NetTcpPcb* pcb, NetErr err) {
    Server* server = static_cast<Server*>(arg);
    // A paused accept arrives with a null pcb and NetErrMem, which is simply returned.
    if (err != NetErrOk) return err;
    server->client = pcb;
    server->peer_address = net_tcp_remote_ip(pcb);
    server->peer_port = net_tcp_remote_port(pcb);
    net_tcp_arg(pcb, server);
    net_tcp_recv(pcb, on_recv);
    net_tcp_sent(pcb, on_sent);
    net_tcp_err(pcb, on_err);
    return NetErrOk;
}

class NetTcpTest : public testing::Test {
protected:
    // The board starts once per suite with a per-process temporary data directory;
    // network_on_system_start returns only when the TCP/IP thread runs, and the record opens as
    // null.
    static void SetUpTestSuite() {
        static fs::path dir =
            fs::temp_directory_path() / ("dravik-tcp-" + std::to_string(getpid()));
        fs::remove_all(dir);
        BoardOptions options;
        options.data_dir = dir.string();
        options.cli_port = 0;
        std::string error;
        char arg0[] = "test";
        char* argv[] = {arg0};
        ASSERT_TRUE(board_init(options, 1, argv, &error)) << error;
        mirt_thread_init();
        mirt_record_init();
        std::thread(mirt_thread_scrub).detach();
        network_on_system_start();
        EXPECT_EQ(mirt_record_open(RECORD_NETWORK), nullptr);
        network_init_current_thread(nullptr);
        mirt_record_close(RECORD_NETWORK);
    }

    void SetUp() override {
        on_tcpip([&] {
            NetTcpPcb* pcb = net_tcp_new();
            ASSERT_EQ(net_tcp_bind(pcb, kPort), NetErrOk);
            server_.listener = net_tcp_listen_with_backlog(pcb, 8);
            ASSERT_NE(server_.listener, nullptr);
            net_tcp_arg(server_.listener, &server_);
            net_tcp_accept(server_.listener, on_accept);
            // TearDown waits until every handle is gone, so the baseline is just the listener.
            baseline_pcbs_ = net_tcp_get_pcb_count();
        });
        // Host port that the board maps to device port 23 on the Wi-Fi side.
        port_ = board_net_host_port(kPort, BoardNetSide::Wifi);
        ASSERT_NE(port_, 0);
    }

    void TearDown() override {
        on_tcpip([&] {
            // Aborts any remaining connection, then closes the listener; handles are freed at the
            // end of a loop turn, so the count is polled until it reaches 0.
            if (server_.client) net_tcp_abort(server_.client);
            net_tcp_close(server_.listener);
        });
        size_t pcbs = 1;
        EXPECT_TRUE(eventually([&] {
            on_tcpip([&] { pcbs = net_tcp_get_pcb_count(); });
            return pcbs == 0;
        })) << pcbs
            << " connections left";
    }

    int connect_client() {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port_);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
        // Waits until on_accept has recorded the peer; tests that connect again reset peer_port to
        // 0 first.
        EXPECT_TRUE(eventually([&] { return server_.peer_port.load() != 0; }));
        return fd;
    }

    static std::string read_exactly(int fd, size_t size) {
        std::string out;
        while (out.size() < size) {
            pollfd p = {fd, POLLIN, 0};
            // Stops early after 5 s of silence, at end of stream or on error, and returns whatever
            // arrived.
            if (poll(&p, 1, 5000) != 1) break;
            char buffer[4096];
            const ssize_t got = recv(fd, buffer, sizeof(buffer), 0);
            if (got <= 0) break;
            out.append(buffer, (size_t)got);
        }
        return out;
    }

    Server server_;
    uint16_t port_ = 0;
    size_t baseline_pcbs_ = 0;
};

std::string pattern(size_t size) {
    std::string text(size, '\0');
    // Deterministic text for comparing echoes: i=0 gives 'a', i=1 gives 'h'.
    for (size_t i = 0; i < size; i++) text[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return text;
}

TEST_F(NetTcpTest, EchoesAndReportsPeerAndSentBytes) {
    const int fd = connect_client();
    sockaddr_in local{};
    socklen_t length = sizeof(local);
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    EXPECT_EQ(server_.peer_port.load(), ntohs(local.sin_port));
    // The low byte is masked off, so the peer only has to lie within the Wi-Fi subnet.
    EXPECT_EQ(server_.peer_address.load() & 0xFFFFFF00u, BOARD_NET_WIFI_SUBNET);

    // Sizes below, at and above the 256-byte segment and above the 8192-byte send buffer, so
    // larger echoes wait for send room and pass through the refused path.
    for (size_t size : {1u, 100u, 256u, 5000u, 40000u}) {
        SCOPED_TRACE(size);
        const std::string text = pattern(size);
        const size_t before = server_.sent;
        ASSERT_EQ(send(fd, text.data(), text.size(), 0), (ssize_t)text.size());
        EXPECT_TRUE(read_exactly(fd, size) == text);
        EXPECT_TRUE(eventually([&] { return server_.sent == before + size; }));
    }
    on_tcpip([&] {
        EXPECT_EQ(net_tcp_get_state(server_.client), NetTcpStateEstablished);
        // Every echoed byte has left the buffer, so all of it is free.
        EXPECT_EQ(net_tcp_sndbuf(server_.client), NET_TCP_SND_BUF);
    });
    close(fd);
    // The client's close reaches on_recv as one null chain and moves the connection to CloseWait.
    EXPECT_TRUE(eventually([&] { return server_.fins == 1; }));
    on_tcpip([&] {
        EXPECT_EQ(net_tcp_get_state(server_.client), NetTcpStateCloseWait);
        EXPECT_EQ(net_tcp_close(server_.client), NetErrOk);
        // Cleared so TearDown does not abort a handle that is already closing.
        server_.client = nullptr;
    });
}

TEST_F(NetTcpTest, FirmwareClientsArriveFromLoopback) {
    const int fd = board_net_connect_loopback(kPort);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(eventually([&] { return server_.peer_port.load() != 0; }));
    // Loopback in host byte order.
    EXPECT_EQ(server_.peer_address.load(), 0x7F000001u);
    char text[16];
    EXPECT_STREQ(net_ip4_to_str(server_.peer_address, text), "127.0.0.1");
    close(fd);
}

TEST_F(NetTcpTest, RefusedDataHoldsTheWindowClosedAndNothingIsLost) {
    server_.refuse = true;
    server_.echo = false;
    const int fd = connect_client();
    // 1 MiB is far more than the 2048-byte window; while data is refused the window stays shut and
    // the writer blocks in send until refusal is lifted.
    const std::string text = pattern(1 << 20);
    std::thread writer([&] {
        size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
            if (n <= 0) break;
            done += (size_t)n;
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(server_.received.load(), 0u);  // the application took nothing yet
    server_.refuse = false;
    writer.join();
    EXPECT_TRUE(eventually([&] { return server_.received == text.size(); }))
        << server_.received.load();
    bool same = false;
    on_tcpip([&] { same = server_.data == text; });
    EXPECT_TRUE(same);
    close(fd);
}

TEST_F(NetTcpTest, SendBufferFillsWhenThePeerDoesNotRead) {
    server_.echo = false;
    const int fd = connect_client();
    const std::string block = pattern(1000);
    size_t written = 0;
    bool full = false;
    // Writes 1000-byte blocks until less than 1000 bytes are free; the peer does not read, so the
    // host socket buffers and then the 8192-byte send buffer fill.
    for (int i = 0; i < 10000 && !full; i++) {
        on_tcpip([&] {
            if (net_tcp_sndbuf(server_.client) < block.size()) {
                full = true;
                EXPECT_EQ(net_tcp_write(server_.client, block.data(), (uint16_t)block.size(),
                                        NET_TCP_WRITE_FLAG_COPY),
                          NetErrMem);
                return;
            }
            ASSERT_EQ(net_tcp_write(server_.client, block.data(), (uint16_t)block.size(),
                                    NET_TCP_WRITE_FLAG_COPY | NET_TCP_WRITE_FLAG_MORE),
                      NetErrOk);
            net_tcp_output(server_.client);
            written += block.size();
        });
        if (!full) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_TRUE(full);
    // Bounded: the host socket's buffers and the send buffer, no more.
    EXPECT_LT(written, 8u << 20);
    // Reading everything drains the send buffer, so sent catches up with written.
    const std::string got = read_exactly(fd, written);
    EXPECT_EQ(got.size(), written);
    EXPECT_TRUE(eventually([&] { return server_.sent == written; }));
    close(fd);
}

TEST_F(NetTcpTest, ResetAndAbortReachTheErrCallback) {
    const struct {
        const char* name;
        bool device_aborts;
        int error;
    } cases[] = {
        {"peer resets", false, NetErrRst},
        {"device aborts", true, NetErrAbrt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_.peer_port = 0;
        const int errors = server_.errors;
        const int fd = connect_client();
        if (c.device_aborts) {
            on_tcpip([&] { net_tcp_abort(server_.client); });
            char byte;
            pollfd p = {fd, POLLIN, 0};
            ASSERT_EQ(poll(&p, 1, 5000), 1);
            // The device abort resets the connection, so the peer's recv fails with ECONNRESET.
            EXPECT_EQ(recv(fd, &byte, 1, 0), -1);
            EXPECT_EQ(errno, ECONNRESET);
            close(fd);
        } else {
            // A zero linger makes close reset the connection, which the stack reports as
            // NetErrRst.
            const linger hard = {1, 0};
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
            close(fd);
        }
        EXPECT_TRUE(eventually([&] { return server_.errors == errors + 1; }));
        EXPECT_EQ(server_.last_error.load(), c.error);
    }
    size_t pcbs = 0;
    on_tcpip([&] { pcbs = net_tcp_get_pcb_count(); });
    // Both connections have ended, leaving only the listener.
    EXPECT_EQ(pcbs, baseline_pcbs_);
}

TEST_F(NetTcpTest, CloseSendsWhatIsBufferedThenEnds) {
    server_.echo = false;
    const int fd = connect_client();
    const std::string text = pattern(6000);
    on_tcpip([&] {
        // 6000 bytes fit in the 8192-byte buffer in one write, and close follows at once.
        ASSERT_EQ(net_tcp_write(server_.client, text.data(), (uint16_t)text.size(),
                                NET_TCP_WRITE_FLAG_COPY),
                  NetErrOk);
        EXPECT_EQ(net_tcp_close(server_.client), NetErrOk);
        server_.client = nullptr;
    });
    // One byte more than was sent is asked for, so read_exactly returns only at end of stream (or
    // after 5 s), proving the whole text arrived before the close.
    EXPECT_TRUE(read_exactly(fd, text.size() + 1) == text);  // then end of stream
    close(fd);
    size_t pcbs = 0;
    EXPECT_TRUE(eventually([&] {
        on_tcpip([&] { pcbs = net_tcp_get_pcb_count(); });
        return pcbs == baseline_pcbs_;
    }));
}

}  // namespace
