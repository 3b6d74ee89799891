// The board's network layer: host listeners for device ports, peer addresses, ports file.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "board/board.h"
#include "board/network.h"
#include "board/wifi_link.h"

namespace fs = std::filesystem;

namespace {

// Each test gets a fresh data directory named after the process id. The board is initialised with
// CLI and HTTP ports of 0, and tests read the actual host ports back from board_net_host_port.
class BoardNetworkTest : public testing::Test {
protected:
    void SetUp() override {
        // Any leftover directory from an earlier run with the same process id is removed before
        // board_init uses it.
        dir_ = fs::temp_directory_path() / ("dravik-net-" + std::to_string(getpid()));
        fs::remove_all(dir_);
        BoardOptions options;
        options.data_dir = dir_.string();
        options.cli_port = 0;
        options.http_port = 0;
        std::string error;
        char arg0[] = "test";
        char* argv[] = {arg0};
        // The single argv entry gives board_init a program name only.
        ASSERT_TRUE(board_init(options, 1, argv, &error)) << error;
        board_wifi_set_connected(true);  // the device is joined unless a test says otherwise
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Reads board/ports.json from the data directory in one piece. If the file cannot be opened
    // the result is an empty string.
    std::string ports_file() {
        std::ifstream in(dir_ / "board" / "ports.json");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    fs::path dir_;
};

int connect_to(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Returns the port the kernel gave the client end, which the accepted peer's port must equal. The
// getsockname result is not checked.
uint16_t local_port_of(int fd) {
    sockaddr_in addr{};
    socklen_t length = sizeof(addr);
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
    return ntohs(addr.sin_port);
}

// Accepts on whichever of the listener's sockets gets the client.
int accept_one(BoardNetListener* listener, BoardNetPeer* peer) {
    // Polls at most four listener sockets for three seconds. Returns -1 on timeout or when no
    // socket reports POLLIN.
    int fds[4];
    const size_t count = board_net_listener_fds(listener, fds, 4);
    std::vector<pollfd> polls;
    for (size_t i = 0; i < count; i++) polls.push_back({fds[i], POLLIN, 0});
    if (poll(polls.data(), polls.size(), 3000) <= 0) return -1;
    for (const pollfd& p : polls) {
        if (p.revents & POLLIN) return board_net_accept(listener, p.fd, peer);
    }
    return -1;
}

TEST_F(BoardNetworkTest, HostClientsArriveAsWifiClientsAndOwnClientsAsLoopback) {
    std::string error;
    // Device port 23 gets two distinct nonzero host ports, one per side. The Wi-Fi one is recorded
    // in the ports file under "cli".
    BoardNetListener* listener = board_net_listen(23, 8, &error);
    ASSERT_NE(listener, nullptr) << error;
    const uint16_t wifi = board_net_host_port(23, BoardNetSide::Wifi);
    const uint16_t loopback = board_net_host_port(23, BoardNetSide::Loopback);
    EXPECT_NE(wifi, 0);
    EXPECT_NE(loopback, 0);
    EXPECT_NE(wifi, loopback);
    EXPECT_NE(ports_file().find("\"cli\": " + std::to_string(wifi)), std::string::npos)
        << ports_file();

    // Nobody waits yet: a non-blocking accept says so.
    int fds[4];
    // The listener exposes two sockets, one for each side.
    ASSERT_EQ(board_net_listener_fds(listener, fds, 4), 2u);
    BoardNetPeer peer{};
    // With no client waiting, accept returns -1 with EAGAIN or EWOULDBLOCK rather than blocking.
    EXPECT_EQ(board_net_accept(listener, fds[0], &peer), -1);
    EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK);

    const struct {
        const char* name;
        bool own_client;
        BoardNetSide side;
    } cases[] = {
        {"host client", false, BoardNetSide::Wifi},
        {"second host client", false, BoardNetSide::Wifi},
        {"firmware client", true, BoardNetSide::Loopback},
    };
    // The first Wi-Fi address seen; zero means none yet, and each later host client is compared
    // with it.
    uint32_t wifi_address = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The firmware's own client goes through board_net_connect_loopback, and a host client
        // connects straight to the Wi-Fi host port.
        const int client = c.own_client ? board_net_connect_loopback(23) : connect_to(wifi);
        ASSERT_GE(client, 0);
        const int server = accept_one(listener, &peer);
        ASSERT_GE(server, 0);
        EXPECT_EQ(peer.side, c.side);
        EXPECT_EQ(peer.port, local_port_of(client));
        if (c.side == BoardNetSide::Loopback) {
            EXPECT_EQ(peer.address, BOARD_NET_LOOPBACK_ADDRESS);
        } else {
            // Wi-Fi peers get an address in BOARD_NET_WIFI_SUBNET with a last byte of at least 2.
            EXPECT_EQ(peer.address & 0xFFFFFF00u, BOARD_NET_WIFI_SUBNET);
            EXPECT_GE(peer.address & 0xFFu, 2u);
            // The same host peer keeps its Wi-Fi address.
            if (wifi_address) {
                EXPECT_EQ(peer.address, wifi_address);
            }
            wifi_address = peer.address;
        }
        // The accepted socket is non-blocking and carries the bytes.
        char byte = 0;
        // With nothing sent yet, recv returns -1 instead of waiting.
        EXPECT_EQ(recv(server, &byte, 1, 0), -1);
        ASSERT_EQ(send(client, "x", 1, 0), 1);
        pollfd p = {server, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 3000), 1);
        EXPECT_EQ(recv(server, &byte, 1, 0), 1);
        EXPECT_EQ(byte, 'x');
        close(client);
        close(server);
    }

    std::string second_error;
    // A second listen on the same device port fails while the first is open, with "already bound"
    // in the error.
    EXPECT_EQ(board_net_listen(23, 8, &second_error), nullptr);
    EXPECT_NE(second_error.find("already bound"), std::string::npos);

    board_net_listener_close(listener);
    // After the close the host port reads 0, both routes refuse connections, and the device port
    // can be listened on again.
    EXPECT_EQ(board_net_host_port(23, BoardNetSide::Wifi), 0);
    EXPECT_EQ(board_net_connect_loopback(23), -1);
    EXPECT_EQ(connect_to(wifi), -1);
    listener = board_net_listen(23, 8, &error);  // bound again after the close
    ASSERT_NE(listener, nullptr) << error;
    board_net_listener_close(listener);
}

TEST_F(BoardNetworkTest, DistinctHostPeersGetDistinctWifiAddresses) {
    const uint32_t a = board_net_wifi_address_of(0x0A000001u);
    const uint32_t b = board_net_wifi_address_of(0x0A000002u);
    EXPECT_NE(a, b);
    EXPECT_EQ(board_net_wifi_address_of(0x0A000001u), a);
    for (uint32_t address : {a, b}) {
        EXPECT_EQ(address & 0xFFFFFF00u, BOARD_NET_WIFI_SUBNET);
        EXPECT_NE(address & 0xFFu, 0u);
        EXPECT_NE(address & 0xFFu, 1u);  // the device's own address
        EXPECT_NE(address & 0xFFu, 255u);
    }
}

// The file starts with keys written elsewhere, one of them a string containing a comma. Setting
// "http" replaces its value in place, setting "cli" appends it at the end, and every other key
// keeps its text and position.
TEST_F(BoardNetworkTest, PortsFileMergesWhatOthersWrote) {
    const fs::path path = dir_ / "board" / "ports.json";
    {
        std::ofstream out(path);
        out << "{\"board\": 8081, \"name\": \"x, y\", \"http\": 1}\n";
    }
    ASSERT_TRUE(board_ports_file_set("cli", 2323));
    ASSERT_TRUE(board_ports_file_set("http", 8080));
    EXPECT_EQ(ports_file(),
              "{\"board\": 8081, \"name\": \"x, y\", \"http\": 8080, \"cli\": 2323}\n");

    // Concurrent writers of different keys lose nothing.
    std::vector<std::thread> writers;
    // Eight threads each set a different key; every key must be in the file afterwards, along with
    // the original "board".
    for (int i = 0; i < 8; i++) {
        writers.emplace_back([i] { board_ports_file_set("k" + std::to_string(i), 1000 + i); });
    }
    for (auto& w : writers) w.join();
    const std::string text = ports_file();
    for (int i = 0; i < 8; i++) {
        EXPECT_NE(text.find("\"k" + std::to_string(i) + "\": " + std::to_string(1000 + i)),
                  std::string::npos)
            << text;
    }
    EXPECT_NE(text.find("\"board\": 8081"), std::string::npos);
}

// A real listener holds a loopback port, and the board is initialised again with that port as its
// HTTP port. Listening on device port 80 must then fail with "cannot listen".
TEST_F(BoardNetworkTest, BusyHostPortIsRefused) {
    const int blocker = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ASSERT_EQ(listen(blocker, 1), 0);
    // board_options returns the options in force from SetUp, so only http_port changes.
    BoardOptions options = board_options();
    options.http_port = local_port_of(blocker);
    std::string error;
    char arg0[] = "test";
    char* argv[] = {arg0};
    ASSERT_TRUE(board_init(options, 1, argv, &error));
    EXPECT_EQ(board_net_listen(80, 8, &error), nullptr);
    EXPECT_NE(error.find("cannot listen"), std::string::npos) << error;
    close(blocker);
}

TEST_F(BoardNetworkTest, WifiClientsAreResetWhileTheLinkIsDownAndLoopbackStays) {
    std::string error;
    BoardNetListener* listener = board_net_listen(23, 8, &error);
    ASSERT_NE(listener, nullptr) << error;
    const uint16_t wifi = board_net_host_port(23, BoardNetSide::Wifi);
    // The link goes down after the listener exists, so the listener's host sockets are already
    // open.
    board_wifi_set_connected(false);
    const int refused = connect_to(wifi);
    ASSERT_GE(refused, 0);  // the host's stack completes the handshake before the board sees it
    BoardNetPeer peer{};
    int fds[4];
    board_net_listener_fds(listener, fds, 4);
    pollfd p{fds[0], POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 3000), 1);
    // The board takes the pending Wi-Fi connection and drops it, reporting -1 with ECONNABORTED.
    EXPECT_EQ(board_net_accept(listener, fds[0], &peer), -1);
    EXPECT_EQ(errno, ECONNABORTED);
    char byte;
    EXPECT_LE(recv(refused, &byte, 1, 0), 0);  // reset or closed, never data
    close(refused);

    // Loopback clients are still accepted while Wi-Fi is down.
    const int own = board_net_connect_loopback(23);
    ASSERT_GE(own, 0);
    const int server = accept_one(listener, &peer);
    ASSERT_GE(server, 0);
    EXPECT_EQ(peer.side, BoardNetSide::Loopback);
    close(server);
    close(own);

    // Once the link is back, Wi-Fi clients are accepted again on the same listener.
    board_wifi_set_connected(true);
    const int client = connect_to(wifi);
    ASSERT_GE(client, 0);
    const int accepted = accept_one(listener, &peer);
    ASSERT_GE(accepted, 0);
    EXPECT_EQ(peer.side, BoardNetSide::Wifi);
    close(accepted);
    close(client);
    board_net_listener_close(listener);
}

}  // namespace
