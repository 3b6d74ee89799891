// The web server inside the test process: the board's network layer on free host ports, a
// storage service of its own, and the server on a "web_server" thread that tests can stop and
// start again (a reboot). Clients: host sockets on the Wi-Fi side, and the board's loopback path.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "applications/services/storage/tests/storage_fixture.h"
#include "applications/services/web_server/web_server_i.h"

struct HttpReply {
    int status = 0;
    std::string head;  // status line and headers, with the final empty line
    std::string body;
    // Value of a header (case-insensitive name); empty when absent.
    std::string header(const std::string& name) const;
};

// A blocking client over a connected socket (taken over).
class TestClient {
public:
    explicit TestClient(int fd);
    ~TestClient();
    TestClient(const TestClient&) = delete;
    TestClient& operator=(const TestClient&) = delete;
    bool ok() const { return fd_ >= 0; }
    bool send(const std::string& bytes);
    // The next reply with a Content-Length or chunked body (status 0 when none came in time).
    HttpReply read_reply();
    // True when the server closes the connection within the time-out.
    bool closed_by_peer();
    // Closes with a reset.
    void abort();
    // Websocket: the upgrade (the handshake reply), frames out (masked) and in.
    HttpReply ws_handshake(const std::string& target);
    bool ws_send(int op, const std::string& payload);
    // The next frame: opcode and payload; opcode -1 when none came in time.
    std::pair<int, std::string> ws_read();

private:
    bool fill();
    int fd_;
    std::string buf_;
};

class WebServerFixture {
public:
    // `table`: the root rows to serve instead of the service's own (null: the service's).
    explicit WebServerFixture(const HttpHandler* table = nullptr, size_t count = 0);
    ~WebServerFixture();
    // Starts / stops the server thread (a reboot of the service: the access file is read again).
    void start();
    void stop();
    // Runs `fn` on the server thread and waits.
    void run(const std::function<void()>& fn);
    StorageHarness& storage() { return *storage_; }
    // Host path of a file in the web server's data or asset folder.
    std::string data_path(const std::string& name) const;
    std::string asset_path(const std::string& name) const;
    uint16_t wifi_port() const;
    // A client on the Wi-Fi side, and one made by the firmware over the loopback path.
    std::unique_ptr<TestClient> wifi_client() const;
    std::unique_ptr<TestClient> loopback_client() const;
    // One request on a fresh Wi-Fi connection.
    HttpReply wifi_request(const std::string& request) const;

private:
    static int32_t thread_body(void* context);
    std::unique_ptr<StorageHarness> storage_;
    struct MirtThread* thread_ = nullptr;
    struct Control;
    std::unique_ptr<Control> control_;
    const HttpHandler* table_;
    size_t count_;
};

// Waits until `pred` holds, checking every 10 ms, for at most `ms`.
bool eventually_true(const std::function<bool()>& pred, int ms = 5000);

// Writes a host file, creating its folders.
void write_host_file(const std::string& path, const std::string& content);
