// Test scaffolding: a manager running on its own thread, and blocking socket clients.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http/http.h"

namespace nettest {

using Handler = std::function<void(HttpConn*, HttpEvent, void*)>;

inline std::string str(HttpStr s) {
    // A null pointer gives an empty string, whatever len holds.
    return s.ptr ? std::string(s.ptr, s.len) : std::string();
}

// A manager owned by a thread of its own, with one listener on 127.0.0.1 and a free port.
// `handler` runs on that thread; `on_start` too, right after the listener is up.
class Server {
public:
    explicit Server(Handler handler, const HttpListenOpts* opts = nullptr,
                    std::function<void(HttpMgr*)> on_start = nullptr)
        : handler_(std::move(handler)) {
        // The options are copied before the thread starts, so the caller's struct need not outlive
        // the constructor.
        HttpListenOpts o = opts ? *opts : HttpListenOpts{};
        thread_ = std::thread([this, o, on_start] {
            mgr_ = http_mgr_init();
            // Port 0 lets the system pick a free port, which is read back from the listener;
            // port() stays 0 when listening failed.
            HttpConn* l = http_listen(mgr_, "http://127.0.0.1:0", &o, &Server::dispatch, this);
            // The wakeup connection is how other threads reach the owning thread: dispatch handles
            // its "stop" and "run" wakeups.
            stopper_ = http_wakeup_conn(mgr_, &Server::dispatch, this);
            {
                std::lock_guard<std::mutex> lock(mu_);
                port_ = l ? l->loc.port : 0;
                stopper_id_ = stopper_->id;
                owner_ = std::this_thread::get_id();
                ready_ = true;
            }
            cv_.notify_all();
            if (on_start) on_start(mgr_);
            while (!stop_) http_mgr_poll(mgr_, 200);
            http_mgr_free(mgr_);
        });
        std::unique_lock<std::mutex> lock(mu_);
        // The constructor returns only after port, stopper and owner have been published under
        // mu_.
        cv_.wait(lock, [this] { return ready_; });
    }
    ~Server() {
        // Stopping goes through a wakeup because stop_ is set only on the owning thread; join then
        // waits until the manager has been freed.
        http_mgr_wakeup(mgr_, stopper_id_, "stop", 4);
        thread_.join();
    }
    uint16_t port() const { return port_; }
    HttpMgr* mgr() const { return mgr_; }
    std::thread::id owner() const { return owner_; }

    // Runs `fn` on the owning thread and waits for it.
    void run(std::function<void()> fn) {
        // fn and these locals are captured by reference, which works because run blocks until the
        // job has finished. Calling run from the owning thread would wait forever, since the job
        // runs only when that thread polls.
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        {
            std::lock_guard<std::mutex> lock(mu_);
            pending_.push_back([&] {
                fn();
                std::lock_guard<std::mutex> l2(m);
                done = true;
                cv.notify_all();
            });
        }
        http_mgr_wakeup(mgr_, stopper_id_, "run", 3);
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return done; });
    }
    HttpMgrStats stats() {
        HttpMgrStats st{};
        // The stats are read on the owning thread through run.
        run([&] { st = http_mgr_stats(mgr_); });
        return st;
    }

private:
    static void dispatch(HttpConn* c, HttpEvent ev, void* ev_data) {
        auto* self = static_cast<Server*>(c->fn_data);
        if (c == self->stopper_) {
            // Any wakeup, "run" or "stop", drains every queued job. The list is swapped out under
            // mu_ so the jobs run without holding it, and after "stop" the queued jobs still run
            // before the loop exits.
            if (ev != HttpEvWakeup) return;
            std::string cmd = str(*static_cast<HttpStr*>(ev_data));
            if (cmd == "stop") self->stop_ = true;
            std::vector<std::function<void()>> jobs;
            {
                std::lock_guard<std::mutex> lock(self->mu_);
                jobs.swap(self->pending_);
            }
            for (auto& j : jobs) j();
            return;
        }
        // Events of every other connection go to the test's handler, on the owning thread.
        self->handler_(c, ev, ev_data);
    }

    Handler handler_;
    std::thread thread_;
    HttpMgr* mgr_ = nullptr;
    HttpConn* stopper_ = nullptr;
    unsigned long stopper_id_ = 0;
    uint16_t port_ = 0;
    std::thread::id owner_;
    bool ready_ = false;
    std::atomic<bool> stop_{false};
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::function<void()>> pending_;
};

struct Response {
    int status = 0;
    std::string head;
    std::string body;
};

// A blocking client socket with a receive time-out.
class Client {
public:
    explicit Client(uint16_t port, int timeout_ms = 5000) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        // The time-out is split into seconds and microseconds: 2500 ms gives {2, 500000}.
        timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        int one = 1;
        // TCP_NODELAY sends small requests at once instead of holding them back.
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A failed connect leaves the socket open, and connected() reports the failure.
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    }
    ~Client() {
        if (fd_ >= 0) close(fd_);
    }
    bool connected() const { return connected_; }
    int fd() const { return fd_; }
    bool send(const std::string& s) {
        size_t off = 0;
        while (off < s.size()) {
            // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a
            // SIGPIPE; partial sends are resumed.
            ssize_t n = ::send(fd_, s.data() + off, s.size() - off, MSG_NOSIGNAL);
            if (n <= 0) return false;
            off += (size_t)n;
        }
        return true;
    }
    // Reads more bytes into the buffer; false on close, error or time-out.
    bool fill() {
        char buf[65536];
        // When the receive time-out expires, recv returns -1, so fill returns false in that case
        // too.
        ssize_t n = recv(fd_, buf, sizeof(buf), 0);
        if (n <= 0) return false;
        buf_.append(buf, (size_t)n);
        return true;
    }
    // One response with a Content-Length or chunked body; status 0 when none came.
    Response read_response() {
        Response r;
        size_t end;
        while ((end = buf_.find("\r\n\r\n")) == std::string::npos) {
            if (!fill()) return r;
        }
        r.head = buf_.substr(0, end + 4);
        // The status is read at offset 9, just after "HTTP/1.1 ": "HTTP/1.1 404 Not Found" gives
        // 404.
        r.status = atoi(r.head.c_str() + 9);
        buf_.erase(0, end + 4);
        // Header names are searched in a lower-cased copy, and 15 is the length of
        // "content-length:". Bytes past this response stay in buf_ for the next call.
        std::string lower = r.head;
        for (auto& ch : lower) ch = (char)tolower((unsigned char)ch);
        size_t cl = lower.find("content-length:");
        if (cl != std::string::npos) {
            size_t n = strtoul(lower.c_str() + cl + 15, nullptr, 10);
            // A reply that announces a length but sends no body, as for HEAD, ends in the time-out
            // and an empty Response with status 0.
            while (buf_.size() < n) {
                if (!fill()) return Response{};
            }
            r.body = buf_.substr(0, n);
            buf_.erase(0, n);
        } else if (lower.find("transfer-encoding: chunked") != std::string::npos) {
            // Each chunk is "size-in-hex\r\ndata\r\n", and the zero-size chunk ends the body:
            // "5\r\nhello\r\n0\r\n\r\n" gives "hello". A reply with neither header, such as a 304,
            // keeps an empty body.
            for (;;) {
                size_t eol;
                while ((eol = buf_.find("\r\n")) == std::string::npos) {
                    if (!fill()) return Response{};
                }
                size_t n = strtoul(buf_.c_str(), nullptr, 16);
                while (buf_.size() < eol + 2 + n + 2) {
                    if (!fill()) return Response{};
                }
                r.body += buf_.substr(eol + 2, n);
                buf_.erase(0, eol + 2 + n + 2);
                if (n == 0) break;
            }
        }
        return r;
    }
    // True when the peer closes (or resets) the connection within the time-out.
    bool closed_by_peer() {
        char buf[4096];
        for (;;) {
            // Data that still arrives is kept in buf_. A time-out sets errno to EAGAIN or
            // EWOULDBLOCK and gives false.
            ssize_t n = recv(fd_, buf, sizeof(buf), 0);
            if (n == 0) return true;
            if (n < 0) return errno == ECONNRESET;
            buf_.append(buf, (size_t)n);
        }
    }
    std::string& buffer() { return buf_; }
    void reset_close() {
        linger l{1, 0};
        // A zero linger makes close send a reset instead of a normal close. fd_ is set to -1 so
        // the destructor does not close it again.
        setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
        close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
    std::string buf_;
};

// Waits until `pred` holds, checking every 10 ms, for at most `ms`.
inline bool eventually(const std::function<bool()>& pred, int ms = 5000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // pred is checked once more after the deadline, so a condition that became true during the
    // last sleep still counts.
    return pred();
}

}  // namespace nettest
