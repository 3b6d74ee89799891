// The simulator as a benchmark's device: boots the dravik-sim binary beside the benchmark (or
// another path) with a temporary data folder, free ports and the API open to Wi-Fi clients, and
// waits until GET /api/version answers. Shared by the benchmark groups that drive the device.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace bench {

inline std::string self_dir() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0) return ".";
    buf[n] = '\0';
    std::string path(buf);
    return path.substr(0, path.rfind('/'));
}

inline bool read_text(const std::string& path, std::string* out) {
    std::ifstream in(path);
    if (!in) return false;
    std::stringstream ss;
    ss << in.rdbuf();
    *out = ss.str();
    return true;
}

// A connected loopback socket to `port` with a receive time-out, or -1.
inline int connect_loopback(uint16_t port, int timeout_s) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval tv{timeout_s, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Removes a benchmark's temporary folder and forgets it.
inline void remove_dir(std::string* dir) {
    if (dir->empty()) return;
    std::string cmd = "rm -rf '" + *dir + "'";
    if (system(cmd.c_str()) != 0) fprintf(stderr, "could not remove %s\n", dir->c_str());
    dir->clear();
}

// Status of GET /api/version on `port`, 0 when there is no answer.
inline int probe_version(uint16_t port) {
    const int fd = connect_loopback(port, 1);
    if (fd < 0) return 0;
    int status = 0;
    const char req[] = "GET /api/version HTTP/1.1\r\nHost: bench\r\nConnection: close\r\n\r\n";
    if (send(fd, req, sizeof(req) - 1, MSG_NOSIGNAL) > 0) {
        char buf[256] = {};
        if (recv(fd, buf, sizeof(buf) - 1, 0) > 12) status = atoi(buf + 9);
    }
    close(fd);
    return status;
}

class DeviceServer {
public:
    explicit DeviceServer(std::string sim) : sim_(std::move(sim)) {}
    bool start() {
        if (access(sim_.c_str(), X_OK) != 0) {
            fprintf(stderr, "simulator not found: %s (build target dravik-sim)\n", sim_.c_str());
            return false;
        }
        char tmpl[] = "/tmp/dravik-bench-device-XXXXXX";
        if (!mkdtemp(tmpl)) return false;
        dir_ = tmpl;
        // The API open to Wi-Fi clients, as a user who enabled it with a key.
        std::string data = dir_ + "/ext/apps_data/web_server";
        std::string cmd = "mkdir -p '" + data + "'";
        if (system(cmd.c_str()) != 0) return false;
        std::ofstream(data + "/access.json") << "{\"access_mode\":1,\"access_key\":\"bench1\"}";
        pid_ = fork();
        if (pid_ == 0) {
            std::string log = dir_ + "/log.txt";
            FILE* out = freopen(log.c_str(), "w", stdout);
            (void)out;
            execl(sim_.c_str(), sim_.c_str(), "--data", dir_.c_str(), "--http-port", "0",
                  "--cli-port", "0", "--board-port", "0", "--usb-http-port", "0", (char*)nullptr);
            _exit(127);
        }
        for (int i = 0; i < 3000; i++) {
            std::string ports;
            if (read_text(dir_ + "/board/ports.json", &ports)) {
                size_t at = ports.find("\"http\":");
                if (at != std::string::npos) port_ = (uint16_t)atoi(ports.c_str() + at + 7);
            }
            if (port_ != 0 && probe_version(port_) == 200) return true;
            int status;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        fprintf(stderr, "the device did not answer GET /api/version; see %s/log.txt\n",
                dir_.c_str());
        dir_.clear();  // keep the folder for the log
        stop();
        return false;
    }
    void stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status;
            for (int i = 0; i < 500 && waitpid(pid_, &status, WNOHANG) == 0; i++) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (waitpid(pid_, &status, WNOHANG) == 0) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
            }
            pid_ = -1;
        }
        remove_dir(&dir_);
    }
    uint16_t port() const { return port_; }

private:
    std::string sim_;
    std::string dir_;
    pid_t pid_ = -1;
    uint16_t port_ = 0;
};

}  // namespace bench
