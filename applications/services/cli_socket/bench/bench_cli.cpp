// `./dravik bench cli`: the command line's echo round trip over TCP against a bare TCP echo
// server on loopback measured in the same run, and how many concurrent sessions the device held.
// The device is the simulator binary next to this one, booted with a temporary data folder and
// free ports.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Round trips per measurement, and the cap on concurrent sessions tried.
constexpr int kRoundTrips = 2000;
constexpr int kMaxSessions = 100;
// The device's prompt, used as the end marker of every answer.
const std::string kPrompt = "\r\n>: ";

// Returns -1 when the connection fails. TCP_NODELAY keeps each short request from being held back
// by Nagle's algorithm, which would distort the timings.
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
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    return fd;
}

// Reads until `needle` arrived; false on time-out or end of stream.
bool read_until(int fd, std::string& buffer, const std::string& needle, int timeout_ms = 10000) {
    // One absolute deadline, so all the polls together share timeout_ms.
    const auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (buffer.find(needle) == std::string::npos) {
        const int left =
            (int)std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now())
                .count();
        if (left <= 0) return false;
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, left) != 1) return false;
        char chunk[4096];
        const ssize_t got = recv(fd, chunk, sizeof(chunk), 0);
        if (got <= 0) return false;
        buffer.append(chunk, (size_t)got);
    }
    // Drops everything through the needle but keeps any bytes after it in buffer for the next
    // call.
    buffer.erase(0, buffer.find(needle) + needle.size());
    return true;
}

struct Stats {
    double mean_us, p50_us, p99_us;
};

// Takes a copy and sorts it; it needs at least one sample. With 2000 samples, p50 is index 1000
// and p99 is index 1980.
Stats stats_of(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    double sum = 0;
    for (double s : samples) sum += s;
    return {sum / samples.size(), samples[samples.size() / 2], samples[samples.size() * 99 / 100]};
}

// A bare echo server: one thread, one client.
uint16_t start_echo_server() {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The zeroed port lets the kernel pick a free one, which getsockname reads back.
    bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    listen(listener, 1);
    socklen_t length = sizeof(addr);
    getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length);
    // Serves a single client, then closes both sockets when that client disconnects.
    std::thread([listener] {
        const int client = accept(listener, nullptr, nullptr);
        const int one = 1;
        setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        char buffer[4096];
        for (ssize_t got; (got = recv(client, buffer, sizeof(buffer), 0)) > 0;) {
            send(client, buffer, (size_t)got, 0);
        }
        close(client);
        close(listener);
    }).detach();
    return ntohs(addr.sin_port);
}

// Round trips of `request` until `reply` comes back.
std::vector<double> round_trips(int fd, const std::string& request, const std::string& reply) {
    std::vector<double> samples;
    std::string buffer;
    // Stops at the first reply that times out, so fewer than kRoundTrips samples can come back.
    for (int i = 0; i < kRoundTrips; i++) {
        const auto start = Clock::now();
        send(fd, request.data(), request.size(), 0);
        // buffer lives across iterations, so bytes past one reply count toward the next.
        if (!read_until(fd, buffer, reply)) break;
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    return samples;
}

uint16_t wait_for_cli_port(const fs::path& ports_file, pid_t device) {
    // Up to 400 polls 50 ms apart, about 20 s. It returns 0 on time-out or once the device process
    // has exited.
    for (int i = 0; i < 400; i++) {
        std::ifstream in(ports_file);
        std::stringstream text;
        text << in.rdbuf();
        std::smatch match;
        const std::string content = text.str();
        // The file may be missing or partly written; only a complete "cli": number entry ends the
        // wait.
        if (std::regex_search(content, match, std::regex("\"cli\": *(\\d+)"))) {
            return (uint16_t)std::stoi(match[1]);
        }
        if (waitpid(device, nullptr, WNOHANG) == device) return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
}

}  // namespace

int main() {
    char self[PATH_MAX];
    // readlink does not terminate the string, hence the byte kept back for the terminator.
    const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (length <= 0) return 1;
    self[length] = 0;
    const fs::path simulator = fs::path(self).parent_path() / "dravik-sim";
    if (!fs::exists(simulator)) {
        fprintf(stderr, "bench_cli: %s not found (build dravik-sim)\n", simulator.c_str());
        return 1;
    }
    // One folder per process id, cleared before and after the run.
    const fs::path data =
        fs::temp_directory_path() / ("dravik-bench-cli-" + std::to_string(getpid()));
    fs::remove_all(data);

    // Baseline: a bare echo over loopback TCP.
    const int baseline_fd = connect_to(start_echo_server());
    const std::string request = "echo ping\r";
    // The echo server returns the request as sent, and the request ends in \r.
    const Stats baseline = stats_of(round_trips(baseline_fd, request, "\r"));
    close(baseline_fd);

    const pid_t device = fork();
    // In the child: silence the simulator and replace the process with it. Port 0 everywhere lets
    // it choose free ports, which it lists in ports.json; 127 reports a failed exec.
    if (device == 0) {
        freopen("/dev/null", "w", stdout);
        freopen("/dev/null", "w", stderr);
        execl(simulator.c_str(), simulator.c_str(), "--data", data.c_str(), "--cli-port", "0",
              "--http-port", "0", "--usb-http-port", "0", "--board-port", "0", (char*)nullptr);
        _exit(127);
    }
    const uint16_t port = wait_for_cli_port(data / "board" / "ports.json", device);
    int result = 1;
    if (port == 0) {
        fprintf(stderr, "bench_cli: the device did not open its command line\n");
    } else {
        const int fd = connect_to(port);
        std::string buffer;
        // Consumes the greeting and the first prompt so timing starts from an idle shell.
        read_until(fd, buffer, kPrompt);
        // The line is echoed as typed, then "ping\r\n" and a new prompt.
        const std::vector<double> samples = round_trips(fd, request, kPrompt);
        const Stats cli = stats_of(samples);
        printf("cli echo round trip over TCP (%zu runs): mean %.1f us, p50 %.1f us, p99 %.1f us\n",
               samples.size(), cli.mean_us, cli.p50_us, cli.p99_us);
        printf("baseline bare TCP echo on loopback:    mean %.1f us, p50 %.1f us, p99 %.1f us\n",
               baseline.mean_us, baseline.p50_us, baseline.p99_us);

        // Concurrent sessions: open them one after the other, each must greet and answer; at
        // the end every one must still answer.
        std::vector<int> sessions;
        for (int i = 0; i < kMaxSessions; i++) {
            const int session = connect_to(port);
            std::string text;
            // Opening stops at the first session that fails to connect or to greet within 5 s.
            if (session < 0 || !read_until(session, text, kPrompt, 5000)) {
                if (session >= 0) close(session);
                break;
            }
            sessions.push_back(session);
        }
        int answering = 0;
        for (int session : sessions) {
            std::string text;
            send(session, request.data(), request.size(), 0);
            // Each session must answer the echo with ping, CRLF and a fresh prompt.
            answering += read_until(session, text, "ping\r\n" + kPrompt, 10000) ? 1 : 0;
        }
        printf("concurrent sessions: %zu opened, %d answering (cap %d)\n", sessions.size(),
               answering, kMaxSessions);
        for (int session : sessions) close(session);
        close(fd);
        result = 0;
    }
    // Stop the simulator and reap it before removing its data folder.
    kill(device, SIGTERM);
    waitpid(device, nullptr, 0);
    fs::remove_all(data);
    return result;
}
