#include "board_control/board_control.h"

#include <pthread.h>

#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "board/network.h"
#include "http/http.h"

namespace {

// The port that board control picked when asked for any free one.
constexpr const char* kKeptPortEnv = "DRAVIK_BOARD_PORT";

struct Server {
    std::mutex mutex;
    std::condition_variable started_cv;
    // Keyed by (method, path), so the same path can have one handler per method.
    std::map<std::pair<std::string, std::string>, BoardControlHandler> routes;
    std::map<std::string, BoardControlStatusSection> status_sections;
    bool started = false;
    bool listening = false;
    uint16_t port = 0;
};

Server& server() {
    static Server* instance = new Server();  // the board's endpoint: lives until the process ends
    return *instance;
}

// "a=1&b=x" as members: digits-only values as numbers, the rest as strings.
void query_members(const std::string& query, JsonMembers* members) {
    size_t start = 0;
    while (start < query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string::npos) end = query.size();
        const std::string pair = query.substr(start, end - start);
        const size_t eq = pair.find('=');
        const std::string key = pair.substr(0, eq);
        const std::string value = eq == std::string::npos ? "" : pair.substr(eq + 1);
        // Digits-only values of at most nine digits go in as raw numbers, so they fit a 32-bit
        // signed integer: "a=12&b=x" gives a as 12 and b as "x". A key without '=' gets an empty
        // string, and empty keys are skipped.
        const bool number = !value.empty() && value.size() < 10 &&
                            value.find_first_not_of("0123456789") == std::string::npos;
        if (!key.empty()) json_set_raw(members, key, number ? value : json_quote(value));
        start = end + 1;
    }
}

BoardControlReply dispatch(const std::string& method, const std::string& path,
                           const std::string& body, const std::string& query) {
    BoardControlHandler handler;
    bool path_known = false;
    {
        Server& s = server();
        std::lock_guard<std::mutex> lock(s.mutex);
        // Scans every route, so a known path with another method gives 405 instead of 404.
        for (const auto& [key, h] : s.routes) {
            if (key.second != path) continue;
            path_known = true;
            if (key.first == method) handler = h;
        }
    }
    if (!handler) {
        return path_known ? board_control_error(405, "method not allowed")
                          : board_control_error(404, "no such route");
    }
    JsonMembers members;
    if (!json_parse_members(body, &members))
        return board_control_error(400, "body is not a JSON object");
    // The query string is used only when the body gave no members.
    if (members.empty()) query_members(query, &members);
    return handler(members);
}

// What runs after a reply, kept in the connection's user data until it closes.
using AfterReply = std::function<void()>*;
static_assert(sizeof(AfterReply) <= HTTP_CONN_DATA_SIZE);

void on_http(HttpConn* c, HttpEvent ev, void* ev_data) {
    auto* after = reinterpret_cast<AfterReply*>(c->data);
    if (ev == HttpEvClose && *after) {
        // The action is moved out and its holder freed before running it, so it runs once even if
        // it leads to further events on this connection.
        std::function<void()> action = std::move(**after);
        delete *after;
        *after = nullptr;
        action();
        return;
    }
    if (ev != HttpEvHttpMsg) return;
    auto* hm = static_cast<HttpMessage*>(ev_data);
    const std::string method(hm->method.ptr, hm->method.len);
    const std::string path(hm->uri.ptr, hm->uri.len);
    const std::string body(hm->body.ptr, hm->body.len);
    const std::string query(hm->query.ptr, hm->query.len);
    BoardControlReply reply = dispatch(method, path, body, query);
    if (!reply.content_type.empty()) {
        const std::string headers =
            "Content-Type: " + reply.content_type + "\r\nCache-Control: no-store\r\n";
        http_reply_bytes(c, reply.status, headers.c_str(), reply.bytes.data(), reply.bytes.size());
        return;
    }
    const std::string text = reply.json + "\n";
    http_reply_bytes(c, reply.status, "Content-Type: application/json\r\n", text.data(),
                     text.size());
    // Only one pending action per connection is kept, and the connection is asked to drain so the
    // action runs after the reply has gone out and the connection closed.
    if (reply.then && !*after) {
        *after = new std::function<void()>(std::move(reply.then));
        http_conn_drain(c);
    }
}

void serve(uint16_t port) {
    pthread_setname_np(pthread_self(), "board-control");
    HttpMgr* mgr = http_mgr_init();
    const std::string url = "127.0.0.1:" + std::to_string(port);
    HttpConn* listener = http_listen(mgr, url.c_str(), nullptr, on_http, nullptr);
    Server& s = server();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.started = true;
        s.listening = listener != nullptr;
        // The listener's own port is recorded, which is the one actually bound when 0 was asked
        // for.
        s.port = listener ? listener->loc.port : 0;
    }
    s.started_cv.notify_all();
    // On failure the thread ends after notifying, so start_on returns false instead of waiting
    // forever.
    if (!listener) {
        http_mgr_free(mgr);
        return;
    }
    for (;;) http_mgr_poll(mgr, 1000);
}

// Starts the server thread on `port` and waits until it listens or gave up.
bool start_on(uint16_t port) {
    Server& s = server();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        // Reset first so the wait below does not see the flag left by an earlier attempt.
        s.started = false;
    }
    std::thread(serve, port).detach();
    std::unique_lock<std::mutex> lock(s.mutex);
    s.started_cv.wait(lock, [&] { return s.started; });
    return s.listening;
}

}  // namespace

void board_control_add_route(const std::string& method, const std::string& path,
                             BoardControlHandler handler) {
    Server& s = server();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.routes[{method, path}] = std::move(handler);
}

void board_control_add_status(const std::string& key, BoardControlStatusSection section) {
    Server& s = server();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.status_sections[key] = std::move(section);
}

std::string board_control_status_json() {
    std::map<std::string, BoardControlStatusSection> sections;
    {
        Server& s = server();
        std::lock_guard<std::mutex> lock(s.mutex);
        // The sections are copied and called outside the lock, so a section may call back into
        // board control without deadlocking.
        sections = s.status_sections;
    }
    JsonMembers members;
    for (const auto& [key, section] : sections) members.emplace_back(key, section());
    return json_write_members(members);
}

bool board_control_start(uint16_t port, std::string* error) {
    Server& s = server();
    // A free port picked by an earlier run of this process tree (before a processor reset or a
    // power change) is taken again, so clients keep reaching the board.
    const char* kept = getenv(kKeptPortEnv);
    const uint16_t kept_port = kept ? (uint16_t)strtoul(kept, nullptr, 10) : 0;
    // With port 0 and a kept port, the kept one is tried first; if it is busy, port 0 picks a new
    // free one. A nonzero port ignores the kept one.
    if (!(port == 0 && kept_port != 0 && start_on(kept_port)) && !start_on(port)) {
        *error = "board control cannot listen on 127.0.0.1:" + std::to_string(port);
        return false;
    }
    std::unique_lock<std::mutex> lock(s.mutex);
    const uint16_t bound = s.port;
    lock.unlock();
    // Only a freely picked port is kept, so later runs in this process tree get the same port
    // back.
    if (port == 0) setenv(kKeptPortEnv, std::to_string(bound).c_str(), 1);
    board_ports_file_set("board", bound);
    return true;
}

uint16_t board_control_port() {
    Server& s = server();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.port;
}

BoardControlReply board_control_ok() {
    return {200, "{\"ok\": true}"};
}

BoardControlReply board_control_bytes(const std::string& content_type, std::string bytes) {
    // The empty JSON text plus a content type makes on_http send the bytes as they are.
    return {200, "", content_type, std::move(bytes)};
}

BoardControlReply board_control_error(int status, const std::string& message) {
    return {status, "{\"ok\": false, \"error\": " + json_quote(message) + "}"};
}
