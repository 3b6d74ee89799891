// The simulator as a benchmark's device: boots the dravik-sim binary beside the benchmark (or
// another path) with a temporary data folder, free ports and the API open to Wi-Fi clients, and
// waits until GET /api/version answers. Shared by the benchmark groups that drive the device.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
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

// readlink does not add a terminator, so one byte is kept for it. The directory is the text before
// the last slash. If the link cannot be read, the current directory "." is used.
inline std::string self_dir() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0) return ".";
    buf[n] = '\0';
    std::string path(buf);
    return path.substr(0, path.rfind('/'));
}

inline bool read_text(const std::string& path, std::string* out) {
    // Reads the whole file into `out` at once; `out` is untouched when the file cannot be opened.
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
    // The time-out applies to recv, so a server that accepts but never answers cannot stall the
    // caller beyond `timeout_s` per read.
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
    // The folders passed here come from mkdtemp templates and are single-quoted for the shell.
    std::string cmd = "rm -rf '" + *dir + "'";
    if (system(cmd.c_str()) != 0) fprintf(stderr, "could not remove %s\n", dir->c_str());
    // Clearing the string makes a second call a no-op. start() also clears it on purpose so the
    // folder survives stop().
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
        // The status line reads "HTTP/1.1 200 OK", so the code starts at byte 9 and atoi stops at
        // the following space. More than 12 bytes are required so that all three digits are
        // present.
        if (recv(fd, buf, sizeof(buf) - 1, 0) > 12) status = atoi(buf + 9);
    }
    close(fd);
    return status;
}

class DeviceServer {
public:
    explicit DeviceServer(std::string sim) : sim_(std::move(sim)) {}
    // Order: check the binary, make the data folder and access file, fork and exec, then poll up
    // to 3000 times 10 ms (30 s) until the reported HTTP port answers 200.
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
        // In the child, stdout goes to log.txt in the data folder. Port 0 for every listener lets
        // the simulator choose its own, and the parent learns them from board/ports.json.
        if (pid_ == 0) {
            std::string log = dir_ + "/log.txt";
            FILE* out = freopen(log.c_str(), "w", stdout);
            (void)out;
            execl(sim_.c_str(), sim_.c_str(), "--data", dir_.c_str(), "--http-port", "0",
                  "--cli-port", "0", "--board-port", "0", "--usb-http-port", "0", (char*)nullptr);
            // Reached only if execl fails. _exit leaves the child without running the parent's
            // atexit handlers or flushing its buffers, and 127 marks the failed exec.
            _exit(127);
        }
        for (int i = 0; i < 3000; i++) {
            std::string ports;
            if (read_text(dir_ + "/board/ports.json", &ports)) {
                size_t at = ports.find("\"http\":");
                // The number starts 7 characters after the match, the length of "http": ; for
                // example, "http":41234 gives 41234. A partly written file can leave port_ at 0,
                // which just means another poll.
                if (at != std::string::npos) port_ = (uint16_t)atoi(ports.c_str() + at + 7);
            }
            if (port_ != 0 && probe_version(port_) == 200) return true;
            int status;
            // If the simulator has already exited there is nothing left to wait for, so polling
            // stops and pid_ is cleared so stop() sends no signal.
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
        // SIGTERM first, then up to 500 polls of 10 ms (5 s) for the child to exit. After that
        // comes SIGKILL and a blocking wait so the process is always reaped.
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

// --- wrk --------------------------------------------------------------------------------------

struct WrkFigures {
    // ok is set only when a requests-per-second figure above zero was parsed; latency fields stay
    // 0 when absent.
    double rps = 0;
    double p50_us = 0;
    double p99_us = 0;
    bool ok = false;
};

inline double to_us(const std::string& v) {
    // "us" and "ms" both contain 's', so they are tested before the bare 's'. For example,
    // "1.50ms" gives 1500, "2.10s" gives 2100000, and a number with no unit is taken as
    // microseconds.
    double x = atof(v.c_str());
    if (v.find("us") != std::string::npos) return x;
    if (v.find("ms") != std::string::npos) return x * 1000;
    if (v.find('s') != std::string::npos) return x * 1e6;
    return x;
}

// wrk with one thread and `conns` connections for `seconds` against GET `path` on loopback.
inline WrkFigures run_wrk(uint16_t port, int conns, int seconds, const char* path) {
    char cmd[512];
    // stderr is merged into the pipe so wrk's own error messages appear in the captured output.
    snprintf(cmd, sizeof(cmd), "wrk -t1 -c%d -d%ds --latency http://127.0.0.1:%u%s 2>&1", conns,
             seconds, port, path);
    WrkFigures f;
    FILE* p = popen(cmd, "r");
    if (!p) return f;
    char line[512];
    std::string out;
    while (fgets(line, sizeof(line), p)) out += line;
    pclose(p);
    std::istringstream in(out);
    std::string l;
    bool errors = false;
    // Only the first two whitespace-separated tokens of each line are read. "Requests/sec:
    // 12345.67" gives the rate, and the latency-distribution lines "50%" and "99%" give the
    // percentiles. Non-2xx or socket-error lines make the whole output print but do not clear ok.
    while (std::getline(in, l)) {
        std::istringstream ls(l);
        std::string a, b;
        ls >> a >> b;
        if (a == "Requests/sec:") f.rps = atof(b.c_str());
        if (a == "50%") f.p50_us = to_us(b);
        if (a == "99%") f.p99_us = to_us(b);
        if (a == "Non-2xx" || a == "Socket") errors = true;
    }
    f.ok = f.rps > 0;
    if (errors) fprintf(stderr, "wrk reported errors:\n%s", out.c_str());
    return f;
}

// --- nginx baseline ---------------------------------------------------------------------------

inline uint16_t free_port() {
    // Binding to port 0 lets the kernel pick a free loopback port, which getsockname reads back
    // before the socket is closed.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

inline bool port_open(uint16_t port) {
    // A successful connect is enough to count the port as listening; the socket is closed at once.
    const int fd = connect_loopback(port, 1);
    if (fd >= 0) close(fd);
    return fd >= 0;
}

inline const char* find_nginx() {
    static const char* paths[] = {"/usr/sbin/nginx", "/usr/bin/nginx"};
    for (const char* p : paths) {
        if (access(p, X_OK) == 0) return p;
    }
    return nullptr;
}

class Nginx {
public:
    // Makes the temporary prefix; files to serve go under dir() + "/www" (put_file).
    bool prepare() {
        // The www folder is world-writable (0777) and the prefix is made 0755 so an nginx worker
        // running as another user can reach the files.
        char tmpl[] = "/tmp/dravik-bench-nginx-XXXXXX";
        if (!mkdtemp(tmpl)) return false;
        dir_ = tmpl;
        chmod(dir_.c_str(), 0755);  // the worker may run as another user
        return mkdir((dir_ + "/www").c_str(), 0777) == 0 &&
               mkdir((dir_ + "/logs").c_str(), 0755) == 0;
    }
    // Writes `text` to www/<name> (one folder level at most).
    bool put_file(const std::string& name, const std::string& text) {
        const size_t slash = name.find('/');
        // For "api/version" this makes www/api and then writes www/api/version.
        if (slash != std::string::npos)
            mkdir((dir_ + "/www/" + name.substr(0, slash)).c_str(), 0777);
        std::ofstream(dir_ + "/www/" + name) << text;
        return chmod((dir_ + "/www/" + name).c_str(), 0644) == 0;
    }
    // Starts nginx (one worker) on a free loopback port; `locations` is the text of its server
    // block after the listen line.
    bool start(const std::string& locations) {
        const char* bin = find_nginx();
        if (!bin) {
            fprintf(stderr, "nginx not found (Debian package nginx-light)\n");
            return false;
        }
        port_ = free_port();
        // "daemon off" keeps nginx in the foreground, so the forked pid is the master that stop()
        // signals. Every temp path and log lives under dir_. The high keepalive_requests keeps
        // wrk's connections from being closed during a run.
        std::ofstream conf(dir_ + "/nginx.conf");
        conf << "worker_processes 1;\ndaemon off;\npid " << dir_ << "/nginx.pid;\n"
             << "error_log " << dir_ << "/logs/error.log warn;\n"
             << (geteuid() == 0 ? "user root;\n" : "") << "events { worker_connections 1024; }\n"
             << "http {\n  access_log off;\n  default_type application/json;\n"
             << "  client_body_temp_path " << dir_ << "/tmp_body;\n"
             << "  proxy_temp_path " << dir_ << "/tmp_proxy;\n"
             << "  fastcgi_temp_path " << dir_ << "/tmp_fcgi;\n"
             << "  uwsgi_temp_path " << dir_ << "/tmp_uwsgi;\n"
             << "  scgi_temp_path " << dir_ << "/tmp_scgi;\n"
             << "  keepalive_requests 1000000;\n"
             << "  server {\n    listen 127.0.0.1:" << port_ << ";\n"
             << locations << "  }\n}\n";
        // The file is closed, and so flushed, before nginx is started and reads it.
        conf.close();
        pid_ = fork();
        if (pid_ == 0) {
            std::string err = dir_ + "/logs/error.log";
            execl(bin, bin, "-p", dir_.c_str(), "-c", (dir_ + "/nginx.conf").c_str(), "-e",
                  err.c_str(), (char*)nullptr);
            _exit(127);
        }
        // Up to 500 tries of 10 ms (5 s) until something accepts on the chosen port.
        for (int i = 0; i < 500; i++) {
            if (port_open(port_)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        fprintf(stderr, "nginx did not start; see %s/logs/error.log\n", dir_.c_str());
        stop();
        return false;
    }
    void stop() {
        if (pid_ > 0) {
            // SIGQUIT asks nginx for a graceful shutdown, and the blocking waitpid reaps it before
            // the prefix folder is removed.
            kill(pid_, SIGQUIT);
            int status;
            waitpid(pid_, &status, 0);
            pid_ = -1;
        }
        remove_dir(&dir_);
    }
    uint16_t port() const { return port_; }
    const std::string& dir() const { return dir_; }

private:
    std::string dir_;
    pid_t pid_ = -1;
    uint16_t port_ = 0;
};

}  // namespace bench
