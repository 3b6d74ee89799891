/*
 * Runs the web server on its own thread inside the test process and gives tests blocking socket
 * clients to talk to it. board_once sets up the board once per process, and each fixture then
 * makes its own storage harness and starts the thread. thread_body initialises and listens,
 * registers a wake-up connection, signals ready, and polls until told to stop. run queues a
 * closure in the shared Control and wakes that connection, so the work happens on the server
 * thread while the caller waits; stop uses the same path to set the stop flag. TestClient buffers
 * received bytes in buf_ through fill and parses HTTP replies and websocket frames out of it,
 * keeping any leftover bytes for the next read.
 */
#include "applications/services/web_server/tests/web_server_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "board/board.h"
#include "board/network.h"
#include "mirt/core/check.h"
#include "mirt/core/thread.h"
#include "mirt_hal/net.h"

namespace {

// The receive time-out of TestClient. When it passes, recv fails and read_reply returns a reply
// with status 0.
constexpr int kClientTimeoutMs = 5000;

// Board setup is process-wide, so call_once shares it between all fixtures. mkdtemp rewrites the
// XXXXXX in pattern in place, which then becomes the data folder; every port is given as 0.
void board_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        char pattern[] = "/tmp/dravik-websrv-board-XXXXXX";
        mirt_check(mkdtemp(pattern));
        BoardOptions options;
        options.data_dir = pattern;
        options.http_port = 0;
        options.cli_port = 0;
        options.usb_http_port = 0;
        options.board_port = 0;
        std::string error;
        char name[] = "web_server_tests";
        char* argv[] = {name, nullptr};
        mirt_check(board_init(options, 1, argv, &error));
    });
}

// Returns -1 when connect fails, which leaves the TestClient with ok() false.
int tcp_connect(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

// --- Replies and clients -----------------------------------------------------------------------

std::string HttpReply::header(const std::string& name) const {
    // Lower-cases copies of both strings for a case-insensitive search. tolower keeps the length,
    // so the offsets found also apply to the original head. Requiring a leading CRLF keeps the
    // search off the status line and off a name that only ends in the one asked for. E.g.
    // "\r\nX-Row: dir\r\n" with X-Row: start lands on the space, is skipped past it, and "dir" is
    // returned.
    std::string lower_head = head;
    std::string lower_name = name;
    for (auto& c : lower_head) c = (char)tolower((unsigned char)c);
    for (auto& c : lower_name) c = (char)tolower((unsigned char)c);
    const size_t at = lower_head.find("\r\n" + lower_name + ":");
    if (at == std::string::npos) return "";
    size_t start = at + 2 + name.size() + 1;
    while (start < head.size() && head[start] == ' ') start++;
    // head ends with the empty line, so a CRLF is found after any header value.
    return head.substr(start, head.find("\r\n", start) - start);
}

// Takes over fd. A negative fd is kept as it is, so ok() reports false. SO_RCVTIMEO bounds each
// recv, and TCP_NODELAY sends small writes at once.
TestClient::TestClient(int fd) : fd_(fd) {
    if (fd_ < 0) return;
    timeval tv{kClientTimeoutMs / 1000, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
}

TestClient::~TestClient() {
    if (fd_ >= 0) close(fd_);
}

// Loops over partial sends. MSG_NOSIGNAL makes writing to a closed peer return an error instead of
// raising SIGPIPE; an error or a zero return gives false.
bool TestClient::send(const std::string& bytes) {
    size_t off = 0;
    while (off < bytes.size()) {
        const ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return false;
        off += (size_t)n;
    }
    return true;
}

// Appends one recv of up to 16 KiB. It returns false on close, error or time-out.
bool TestClient::fill() {
    char buf[16384];
    const ssize_t n = recv(fd_, buf, sizeof(buf), 0);
    if (n <= 0) return false;
    buf_.append(buf, (size_t)n);
    return true;
}

// Reads until the head is complete and takes the status from the digits after "HTTP/1.1 ", which
// are 9 characters in. Bytes beyond this reply stay in buf_ for the next call.
HttpReply TestClient::read_reply() {
    HttpReply reply;
    size_t end;
    while ((end = buf_.find("\r\n\r\n")) == std::string::npos) {
        if (!fill()) return HttpReply{};
    }
    reply.head = buf_.substr(0, end + 4);
    reply.status = atoi(reply.head.c_str() + 9);
    buf_.erase(0, end + 4);
    // Each chunk is a hex size line, the data and a CRLF; a zero size ends the body. E.g.
    // "5\r\nhello\r\n0\r\n\r\n" gives "hello".
    if (reply.header("Transfer-Encoding") == "chunked") {
        for (;;) {
            size_t line_end;
            while ((line_end = buf_.find("\r\n")) == std::string::npos) {
                if (!fill()) return HttpReply{};
            }
            const size_t n = strtoul(buf_.c_str(), nullptr, 16);
            // Waits until the size line, the data and the CRLF after it are all buffered: line_end
            // + 2 + n + 2 bytes.
            while (buf_.size() < line_end + 2 + n + 2) {
                if (!fill()) return HttpReply{};
            }
            reply.body += buf_.substr(line_end + 2, n);
            buf_.erase(0, line_end + 2 + n + 2);
            if (n == 0) return reply;
        }
    }
    // A missing Content-Length gives an empty body.
    const std::string length = reply.header("Content-Length");
    const size_t n = length.empty() ? 0 : strtoul(length.c_str(), nullptr, 10);
    while (buf_.size() < n) {
        if (!fill()) return HttpReply{};
    }
    reply.body = buf_.substr(0, n);
    buf_.erase(0, n);
    return reply;
}

// Discards any data until the peer closes. An orderly close or a reset gives true; a time-out or
// any other error gives false.
bool TestClient::closed_by_peer() {
    char buf[4096];
    for (;;) {
        const ssize_t n = recv(fd_, buf, sizeof(buf), 0);
        if (n == 0) return true;
        if (n < 0) return errno == ECONNRESET;
    }
}

// SO_LINGER on with a zero time makes close send a reset instead of an orderly shutdown. fd_
// becomes -1, so the destructor does not close the socket again.
void TestClient::abort() {
    linger l{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
    close(fd_);
    fd_ = -1;
}

// Sends an upgrade request with a fixed key. The handshake reply is read like any other reply; it
// has an empty body when it carries no Content-Length.
HttpReply TestClient::ws_handshake(const std::string& target) {
    if (!send("GET " + target +
              " HTTP/1.1\r\nHost: dravik\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n")) {
        return HttpReply{};
    }
    return read_reply();
}

// Builds one final frame with opcode op. The mask bit is set on the length byte because these
// client frames are masked. Lengths below 126 fit in 7 bits; larger ones use the 126 marker
// followed by a 16-bit big-endian length.
bool TestClient::ws_send(int op, const std::string& payload) {
    std::string frame;
    frame.push_back((char)(0x80 | op));
    if (payload.size() < 126) {
        frame.push_back((char)(0x80 | payload.size()));
    } else {
        frame.push_back((char)(0x80 | 126));
        frame.push_back((char)(payload.size() >> 8));
        frame.push_back((char)(payload.size() & 0xff));
    }
    const uint8_t mask[4] = {0x12, 0x34, 0x56, 0x78};
    frame.append(reinterpret_cast<const char*>(mask), 4);
    // Each payload byte is XORed with mask[i % 4].
    for (size_t i = 0; i < payload.size(); i++) frame.push_back((char)(payload[i] ^ mask[i % 4]));
    return send(frame);
}

// Parses one frame from the server: a 7-bit length, 126 for a 16-bit length, or 127 for a 64-bit
// big-endian length. It waits until the whole frame is buffered. E.g. 0x81 0x05 gives opcode 1 and
// 5 payload bytes after a 2-byte header.
std::pair<int, std::string> TestClient::ws_read() {
    auto need = [this](size_t n) {
        while (buf_.size() < n) {
            if (!fill()) return false;
        }
        return true;
    };
    if (!need(2)) return {-1, ""};
    const int op = (uint8_t)buf_[0] & 0x0f;
    size_t len = (uint8_t)buf_[1] & 0x7f;
    size_t head = 2;
    if (len == 126) {
        if (!need(4)) return {-1, ""};
        len = (size_t)(uint8_t)buf_[2] << 8 | (uint8_t)buf_[3];
        head = 4;
    } else if (len == 127) {
        if (!need(10)) return {-1, ""};
        len = 0;
        for (int i = 0; i < 8; i++) len = len << 8 | (uint8_t)buf_[2 + i];
        head = 10;
    }
    if (!need(head + len)) return {-1, ""};
    std::string payload = buf_.substr(head, len);
    buf_.erase(0, head + len);
    return {op, payload};
}

// --- The server on its thread ------------------------------------------------------------------

struct WebServerFixture::Control {
    // Shared by the test thread and the server thread. mu guards ready, control_id and jobs, while
    // stop is atomic because the poll loop reads it without the lock.
    std::mutex mu;
    std::condition_variable cv;
    bool ready = false;
    std::atomic<bool> stop{false};
    unsigned long control_id = 0;
    std::vector<std::function<void()>> jobs;
};

// Runs on the server thread. It initialises with the test table or the service's own and listens,
// with mirt_check halting if listening fails. It then opens a wake-up connection whose handler
// runs the queued jobs.
int32_t WebServerFixture::thread_body(void* context) {
    auto* self = static_cast<WebServerFixture*>(context);
    Control* control = self->control_.get();
    WebServer* server = web_server_get();
    if (self->table_ != nullptr) {
        web_server_init_with(server, self->table_, self->count_);
    } else {
        web_server_init(server);
    }
    mirt_check(web_server_listen(server));
    HttpConn* control_conn = http_wakeup_conn(
        server->mgr,
        [](HttpConn* conn, HttpEvent ev, void*) {
            if (ev != HttpEvWakeup) return;
            auto* c = static_cast<Control*>(conn->fn_data);
            std::vector<std::function<void()>> jobs;
            {
                std::lock_guard<std::mutex> lock(c->mu);
                // Jobs are swapped out under the lock and run after it is released, so other
                // threads can queue new jobs while these run.
                jobs.swap(c->jobs);
            }
            for (auto& job : jobs) job();
        },
        control);
    {
        std::lock_guard<std::mutex> lock(control->mu);
        // control_id is published before ready; start waits for ready, so run always finds a valid
        // id.
        control->control_id = control_conn->id;
        control->ready = true;
    }
    control->cv.notify_all();
    while (!control->stop.load()) http_mgr_poll(server->mgr, 1000);
    web_server_deinit(server);
    return 0;
}

WebServerFixture::WebServerFixture(const HttpHandler* table, size_t count)
    : table_(table), count_(count) {
    board_once();
    storage_ = std::make_unique<StorageHarness>();
    start();
}

WebServerFixture::~WebServerFixture() {
    stop();
    storage_.reset();
}

// A new Control on each start, so a restart begins with ready and stop false and no jobs. start
// blocks until thread_body signals ready.
void WebServerFixture::start() {
    mirt_check(thread_ == nullptr);
    control_ = std::make_unique<Control>();
    thread_ = mirt_thread_alloc_ex("WebSrv", 8192, thread_body, this);
    mirt_thread_set_appid(thread_, "web_server");
    mirt_thread_start(thread_);
    std::unique_lock<std::mutex> lock(control_->mu);
    control_->cv.wait(lock, [this] { return control_->ready; });
}

// The stop flag is set through run, on the server thread, before the thread is joined.
void WebServerFixture::stop() {
    if (thread_ == nullptr) return;
    run([this] { control_->stop = true; });
    mirt_thread_join(thread_);
    mirt_thread_free(thread_);
    thread_ = nullptr;
}

void WebServerFixture::run(const std::function<void()>& fn) {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    {
        std::lock_guard<std::mutex> lock(control_->mu);
        // The wrapper captures fn, mu, cv and done by reference; that holds only because run does
        // not return before the wrapper has set done.
        control_->jobs.push_back([&] {
            fn();
            std::lock_guard<std::mutex> l(mu);
            done = true;
            cv.notify_all();
        });
    }
    // The payload "run" only triggers the wake-up; the control handler ignores it.
    mirt_check(http_mgr_wakeup(web_server_get()->mgr, control_->control_id, "run", 3));
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return done; });
}

std::string WebServerFixture::data_path(const std::string& name) const {
    return storage_->ext_dir() + "/apps_data/web_server/" + name;
}

std::string WebServerFixture::asset_path(const std::string& name) const {
    return storage_->ext_dir() + "/apps_assets/web_server/" + name;
}

// The host port that the board maps to WEB_SERVER_PORT on the Wi-Fi side.
uint16_t WebServerFixture::wifi_port() const {
    return board_net_host_port(WEB_SERVER_PORT, BoardNetSide::Wifi);
}

std::unique_ptr<TestClient> WebServerFixture::wifi_client() const {
    return std::make_unique<TestClient>(tcp_connect(wifi_port()));
}

std::unique_ptr<TestClient> WebServerFixture::loopback_client() const {
    return std::make_unique<TestClient>(mirt_hal_net_connect_loopback(WEB_SERVER_PORT));
}

// Each call uses a fresh connection. A failed connect or send gives a reply with status 0.
HttpReply WebServerFixture::wifi_request(const std::string& request) const {
    auto client = wifi_client();
    if (!client->ok() || !client->send(request)) return HttpReply{};
    return client->read_reply();
}

void write_host_file(const std::string& path, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// Checks every 10 ms until the deadline, then once more, so a predicate that turns true at the
// last moment still counts.
bool eventually_true(const std::function<bool()>& pred, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pred();
}
