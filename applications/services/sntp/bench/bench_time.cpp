// `./dravik bench time`: the device's SNTP round trip and the clock offset it reaches against a
// chronyd on loopback, beside a plain SNTP exchange from the host and `chronyd -Q` against the
// same server in the same run. The device is the simulator binary next to this one, booted with
// a temporary data folder, free ports and the Debug flag (for its round-trip log line).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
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

// Each round is one device synchronisation, so the printed medians come from at most this many
// samples, and from fewer when a wait runs out.
constexpr int kRounds = 10;
// 240 minutes is 14,400,000 ms, the same zone as kDefaultTimezone in sntp_settings.cpp. The rounds
// subtract it from the device's reported clock offset, so a reported 14,400,003 leaves an error of
// 3 ms.
constexpr int64_t kTimezoneMs = 240 * 60000;  // the device's default zone

// Binding to port 0 on loopback lets the kernel pick a free port, which is read back and then
// released. The port is free only at that moment, so another process could take it before chronyd
// binds.
uint16_t free_udp_port() {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    socklen_t length = sizeof(addr);
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
    close(fd);
    return ntohs(addr.sin_port);
}

// In the child, stdout and stderr both go to out_path and args[0] is looked up on PATH; exit
// status 127 marks a failed exec. The parent gets the pid and must kill and reap the child itself.
pid_t spawn(const std::vector<std::string>& args, const std::string& out_path) {
    const pid_t pid = fork();
    if (pid == 0) {
        FILE* out = fopen(out_path.c_str(), "w");
        if (out) {
            dup2(fileno(out), 1);
            dup2(fileno(out), 2);
        }
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// One SNTP exchange from the host: round trip in microseconds, or -1.
double host_round_trip_us(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The first byte equals what sntp_packet_request builds, (4 << 3) | 3, which is version 4 and
    // client. Byte 47 makes the transmit field (bytes 40 to 47) non-zero.
    uint8_t request[48] = {0x23};
    request[47] = 1;
    const auto start = Clock::now();
    sendto(fd, request, sizeof(request), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    pollfd p{fd, POLLIN, 0};
    double result = -1;
    // Waits at most 2 s. A timeout, an error or an answer shorter than 48 bytes leaves -1, which
    // main's readiness loop reads as "not serving yet".
    if (poll(&p, 1, 2000) == 1) {
        uint8_t answer[128];
        if (recv(fd, answer, sizeof(answer), 0) >= 48) {
            // Measured on the steady clock from just before sendto, so changes to the wall clock
            // do not enter the round trip.
            result = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
        }
    }
    close(fd);
    return result;
}

// A minimal HTTP/1.0 exchange with board control; the reply body.
std::string board_request(uint16_t port, const std::string& method, const std::string& path,
                          const std::string& body) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        close(fd);
        return "";
    }
    const std::string request = method + " " + path +
                                " HTTP/1.0\r\nContent-Length: " + std::to_string(body.size()) +
                                "\r\n\r\n" + body;
    // The request is HTTP/1.0, so the loop below reads until the server closes the connection.
    // Only the text after the first blank line is returned; "" means there was no connection or no
    // end of headers.
    send(fd, request.data(), request.size(), 0);
    std::string reply;
    char buffer[4096];
    ssize_t n;
    while ((n = recv(fd, buffer, sizeof(buffer), 0)) > 0) reply.append(buffer, (size_t)n);
    close(fd);
    const size_t at = reply.find("\r\n\r\n");
    return at == std::string::npos ? "" : reply.substr(at + 4);
}

uint16_t ports_file_port(const fs::path& data, const std::string& key) {
    // The simulator writes the ports file after it starts, so this polls up to 400 times, 50 ms
    // apart (20 s). The key "board" matches "board": 8123 and gives 8123. A result of 0 means the
    // file never showed the key, and main then skips every round.
    for (int i = 0; i < 400; i++) {
        const std::string text = read_file((data / "board" / "ports.json").string());
        std::smatch m;
        if (std::regex_search(text, m, std::regex("\"" + key + "\": (\\d+)")))
            return (uint16_t)std::stoi(m[1]);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
}

// Waits until `log` holds at least `count` matches of `pattern`; all matches so far.
std::vector<std::smatch> wait_matches(const std::string& log_path, const std::regex& pattern,
                                      size_t count, std::string* text) {
    std::vector<std::smatch> matches;
    // Up to 600 passes, 50 ms apart (30 s). Each pass rereads the whole log, so counts are
    // cumulative from device start. The matches point into *text, so use them before the next call
    // replaces that string.
    for (int i = 0; i < 600; i++) {
        *text = read_file(log_path);
        matches.clear();
        for (auto it = std::sregex_iterator(text->begin(), text->end(), pattern);
             it != std::sregex_iterator(); ++it) {
            matches.push_back(*it);
        }
        if (matches.size() >= count) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return matches;
}

double median(std::vector<double> values) {
    if (values.empty()) return NAN;
    std::sort(values.begin(), values.end());
    // For an even count this takes the upper median: {4, 1, 3, 2} sorts to {1, 2, 3, 4}, and index
    // 2 gives 3. An empty list gives NaN, which printf shows as nan.
    return values[values.size() / 2];
}

}  // namespace

int main() {
    // The simulator is taken from beside this binary's resolved path, not from PATH.
    const fs::path self = fs::canonical("/proc/self/exe");
    const std::string sim = (self.parent_path() / "dravik-sim").string();
    char pattern[] = "/tmp/dravik-bench-time-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const fs::path dir = pattern;
    const uint16_t ntp_port = free_udp_port();
    // chronyd serves its own clock as stratum 1 on the free port, on loopback only, and cmdport 0
    // turns off its command port. Stratum 1 lies within the 1 to 15 that sntp_packet_check
    // accepts.
    std::ofstream(dir / "chrony.conf") << "port " << ntp_port << "\nbindaddress 127.0.0.1\n"
                                       << "allow 127.0.0.1\nlocal stratum 1\ncmdport 0\n"
                                       << "pidfile " << (dir / "chronyd.pid").string() << "\n";
    // -d keeps chronyd in the foreground with its output in chronyd.log, and -x stops it from
    // adjusting the system clock. As root it is told to stay root; otherwise -U lets it start
    // without root.
    std::vector<std::string> chrony = {"chronyd", "-d", "-x", "-f", (dir / "chrony.conf").string()};
    if (geteuid() == 0) {
        chrony.insert(chrony.end(), {"-u", "root"});
    } else {
        chrony.push_back("-U");
    }
    const pid_t chronyd = spawn(chrony, (dir / "chronyd.log").string());
    bool serving = false;
    // Up to 100 probes before giving up, each a full exchange with a 2 s timeout followed by a 100
    // ms sleep.
    for (int i = 0; i < 100 && !serving; i++) {
        serving = host_round_trip_us(ntp_port) >= 0;
        if (!serving) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!serving) {
        fprintf(stderr, "chronyd did not answer on port %u\n", ntp_port);
        kill(chronyd, SIGTERM);
        return 1;
    }

    // The device, with the Debug flag in its boot record.
    const fs::path data = dir / "data";
    fs::create_directories(data / "board");
    const uint32_t record[6] = {0xB00B0005u, 1, 1u << 0, 0, 0, 0};
    std::ofstream(data / "board" / "boot_record.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(record), sizeof(record));
    const std::string log_path = (dir / "device.log").string();
    const pid_t device = spawn(
        {sim, "--data", data.string(), "--http-port", "0", "--cli-port", "0", "--usb-http-port",
         "0", "--board-port", "0", "--host", "pool.ntp.org=127.0.0.1:" + std::to_string(ntp_port)},
        log_path);
    const uint16_t board = ports_file_port(data, "board");
    const std::regex round_trip_line(R"(Round trip (\d+) ms)");
    const std::regex synced_line(R"(SNTP time update successful)");
    std::vector<double> device_rtt_ms, device_offset_ms, host_rtt_us;
    std::string log;
    // Round 0 waits for the first sync after boot. Later rounds first POST /wifi/drop and then
    // need one more "SNTP time update successful" line than before; a missing line ends the rounds
    // early. The device's round trip comes from the newest "Round trip N ms" line, and its offset
    // from board control's /status.
    for (int round = 0; round < kRounds && board; round++) {
        if (round > 0) board_request(board, "POST", "/wifi/drop", "{\"return_ms\": 50}");
        const auto synced = wait_matches(log_path, synced_line, (size_t)round + 1, &log);
        if (synced.size() < (size_t)round + 1) break;
        const auto trips = wait_matches(log_path, round_trip_line, (size_t)round + 1, &log);
        device_rtt_ms.push_back(std::stod(trips.back()[1]));
        const std::string status = board_request(board, "GET", "/status", "");
        std::smatch m;
        if (std::regex_search(status, m, std::regex(R"("clock_offset_ms": (-?\d+))")))
            device_offset_ms.push_back(std::fabs(std::stod(m[1]) - (double)kTimezoneMs));
        // A host exchange in the same round, set beside the device's round trip.
        host_rtt_us.push_back(host_round_trip_us(ntp_port));
    }
    // The device is stopped and reaped before the chronyd -Q measurement, so the two never query
    // the server at the same time.
    kill(device, SIGTERM);
    waitpid(device, nullptr, 0);

    // chronyd -Q: one measurement against the same server, without touching the clock.
    const std::string query_log = (dir / "chrony-q.log").string();
    // -Q measures the offset against the server named on the command line and exits without
    // setting the clock. -f /dev/null keeps any system chrony configuration out. The "wrong by X
    // seconds" line becomes |X| * 1000 ms below.
    const pid_t query =
        spawn({"chronyd", "-Q", "-f", "/dev/null",
               "server 127.0.0.1 port " + std::to_string(ntp_port) + " iburst maxsamples 4"},
              query_log);
    int query_status = 0;
    waitpid(query, &query_status, 0);
    const std::string query_text = read_file(query_log);
    std::smatch wrong;
    const bool has_offset =
        std::regex_search(query_text, wrong, std::regex(R"(wrong by (-?[0-9.]+) seconds)"));
    kill(chronyd, SIGTERM);
    waitpid(chronyd, nullptr, 0);

    printf("time: %zu synchronisations of the device against chronyd on loopback\n",
           device_rtt_ms.size());
    printf("  %-44s %10.3f ms   (baseline: host SNTP exchange %8.3f ms)\n",
           "device SNTP round trip, median", median(device_rtt_ms), median(host_rtt_us) / 1000);
    printf("  %-44s %10.3f ms   (baseline: chronyd -Q offset %9.3f ms)\n",
           "device clock offset after sync, median |x|", median(device_offset_ms),
           has_offset ? std::fabs(std::stod(wrong[1])) * 1000 : NAN);
    // When there is no offset line, chronyd's whole output is printed in place of the number.
    if (!has_offset) printf("  chronyd -Q said: %s\n", query_text.c_str());
    fs::remove_all(dir);
    // Exit status 1 when no round recorded a device round trip.
    return device_rtt_ms.empty() ? 1 : 0;
}
