/*
 * Answers client time requests on a loopback UDP port. time_server_start binds an ephemeral port,
 * records it in the board's ports file and hands the socket to a detached thread. That thread
 * replies to each valid request through time_server_answer, using the wall clock shifted by the
 * settable skew. Port, skew and answer count are atomics shared between that thread and the
 * callers.
 */
#include "board/time_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "board/network.h"

namespace {

constexpr uint64_t kNtpEpochOffset = 2208988800ull;  // 1900-01-01 to 1970-01-01, seconds
constexpr size_t kPacketSize = 48;

std::atomic<int64_t> g_skew_ms{0};
std::atomic<uint16_t> g_port{0};
std::atomic<uint64_t> g_answers{0};

void put_be32(uint8_t* out, uint32_t value) {
    out[0] = (uint8_t)(value >> 24);
    out[1] = (uint8_t)(value >> 16);
    out[2] = (uint8_t)(value >> 8);
    out[3] = (uint8_t)value;
}

// Writes seconds since 1900 in the upper 32 bits and the sub-second part as a 32-bit binary
// fraction. Example: 500 000 us yields the fraction 0x80000000.
void put_timestamp(uint8_t* out, int64_t unix_us) {
    const uint64_t seconds = (uint64_t)(unix_us / 1000000) + kNtpEpochOffset;
    const uint64_t fraction = ((uint64_t)(unix_us % 1000000) << 32) / 1000000;
    put_be32(out, (uint32_t)seconds);
    put_be32(out + 4, (uint32_t)fraction);
}

// The skew in milliseconds shifts every timestamp served.
int64_t now_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
               .count() +
           g_skew_ms.load() * 1000;
}

// Datagrams beyond 512 bytes are truncated. Any receive error other than EINTR ends the thread,
// and with it the server.
void serve(int fd) {
    for (;;) {
        uint8_t request[512];
        sockaddr_in from{};
        socklen_t length = sizeof(from);
        const ssize_t n =
            recvfrom(fd, request, sizeof(request), 0, reinterpret_cast<sockaddr*>(&from), &length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        uint8_t answer[kPacketSize];
        if (!time_server_answer(request, (size_t)n, now_us(), answer)) continue;
        sendto(fd, answer, sizeof(answer), 0, reinterpret_cast<sockaddr*>(&from), length);
        // Counted whether or not sendto succeeded.
        g_answers++;
    }
}

}  // namespace

bool time_server_answer(const uint8_t* request, size_t size, int64_t now_unix_us,
                        uint8_t answer[48]) {
    // Accepts only requests of at least 48 bytes with mode 3 (client) in the low three bits of the
    // first byte.
    if (size < kPacketSize || (request[0] & 0x07) != 3) return false;
    memset(answer, 0, kPacketSize);
    const uint8_t version = (request[0] >> 3) & 0x07;
    // The request's version is echoed, with 0 answered as 4; mode 4 marks a server reply.
    answer[0] = (uint8_t)((0 << 6) | ((version ? version : 4) << 3) | 4);  // no leap, server
    answer[1] = 1;                                                         // stratum: reference
    answer[2] = request[2];                                                // poll
    answer[3] = (uint8_t)-20;                                              // precision ~1 us
    memcpy(answer + 12, "LOCL", 4);                                        // reference id
    put_timestamp(answer + 16, now_unix_us);                               // reference time
    // Copies the client's transmit timestamp into origin so the client can match the reply and
    // measure the round trip.
    memcpy(answer + 24, request + 40, 8);                                  // origin
    // Receive and transmit times are equal, so the reply shows no processing delay.
    put_timestamp(answer + 32, now_unix_us);                               // receive
    put_timestamp(answer + 40, now_unix_us);                               // transmit
    return true;
}

bool time_server_start(std::string* error) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = std::string("time server socket: ") + strerror(errno);
        return false;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(addr);
    // The zeroed port asks the kernel for any free port; getsockname reads the chosen one back.
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
        *error = std::string("time server bind: ") + strerror(errno);
        close(fd);
        return false;
    }
    g_port = ntohs(addr.sin_port);
    board_ports_file_set("time", g_port);
    std::thread(serve, fd).detach();  // part of the board: runs until the process ends
    return true;
}

uint16_t time_server_port() {
    return g_port;
}

void time_server_set_skew_ms(int64_t skew_ms) {
    g_skew_ms = skew_ms;
}

int64_t time_server_skew_ms() {
    return g_skew_ms;
}

uint64_t time_server_answers() {
    return g_answers;
}
