// Listeners over sockets opened elsewhere, client connections over connected sockets, and
// static files served through an HttpFs.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "http/http_serve.h"
#include "http/tests/http_test_util.h"

using namespace nettest;

namespace {

// Opens a nonblocking TCP listener on loopback with sin_port left at zero by the value-initialised
// sockaddr_in, so the kernel picks a free port; getsockname then reads the chosen port back into
// *port for the test's clients. The caller owns the returned descriptor and must close it.
int open_listen_socket(uint16_t* port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    listen(fd, 16);
    socklen_t len = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    *port = ntohs(a.sin_port);
    return fd;
}

// Maps every client of socket `fds[i]` to the address 10.0.4.(i + 1).
struct AcceptMap {
    // The two listening descriptors; which one a client arrived on decides the last byte of its
    // mapped address.
    int fds[2];
    // Atomic because map_accept runs inside the server's polling while the test body reads the
    // count.
    std::atomic<int> accepted{0};
};

int map_accept(void* ctx, int fd, HttpAddr* peer) {
    auto* m = static_cast<AcceptMap*>(ctx);
    int client = accept4(fd, nullptr, nullptr, SOCK_NONBLOCK);
    if (client < 0) return -1;
    m->accepted++;
    // Any descriptor other than fds[0] maps to 2.
    const uint8_t last = fd == m->fds[0] ? 1 : 2;
    const uint8_t ip[4] = {10, 0, 4, last};
    memcpy(peer->ip, ip, 4);
    peer->port = 4242;
    return client;
}

void reply_peer(HttpConn* c, HttpEvent ev, void*) {
    if (ev != HttpEvHttpMsg) return;
    char addr[64];
    http_reply(c, 200, nullptr, "%s %u", http_addr_to_string(&c->rem, addr, sizeof(addr)),
               c->loc.port);
}

TEST(HttpAdopt, ListenerOverForeignSocketsReportsTheMappedPeer) {
    AcceptMap map;
    uint16_t ports[2];
    map.fds[0] = open_listen_socket(&ports[0]);
    map.fds[1] = open_listen_socket(&ports[1]);
    {
        // This handler ignores every event; only reply_peer, given to the adopted listener,
        // answers.
        Server server([](HttpConn*, HttpEvent, void*) {});
        HttpConn* l = nullptr;
        server.run([&] {
            // The 80 here is what reply_peer later reads back as c->loc.port.
            l = http_listen_fds(server.mgr(), map.fds, 2, 80, map_accept, &map, nullptr, reply_peer,
                                nullptr);
        });
        ASSERT_NE(l, nullptr);
        const char* expected[2] = {"10.0.4.1:4242 80", "10.0.4.2:4242 80"};
        // Two rounds over both ports, each with a fresh connection: 2 × 2 = 4 accepts, checked
        // below.
        for (int round = 0; round < 2; round++) {
            for (int i = 0; i < 2; i++) {
                Client client(ports[i]);
                ASSERT_TRUE(client.connected());
                client.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
                Response r = client.read_response();
                EXPECT_EQ(r.status, 200);
                EXPECT_EQ(r.body, expected[i]);
            }
        }
        EXPECT_EQ(map.accepted.load(), 4);
        // Closing the listener leaves the owner's sockets open.
        server.run([&] { http_conn_close(l); });
    }
    // fcntl(F_GETFD) returns -1 for a closed descriptor, so a valid result shows the listener left
    // the socket open after http_conn_close; the test closes both itself.
    for (int fd : map.fds) {
        EXPECT_NE(fcntl(fd, F_GETFD), -1);
        close(fd);
    }
}

TEST(HttpAdopt, ClientOverAConnectedSocket) {
    Server server([](HttpConn* c, HttpEvent ev, void*) {
        if (ev == HttpEvHttpMsg) http_reply(c, 200, nullptr, "pong");
    });
    Client raw(server.port());
    ASSERT_TRUE(raw.connected());
    // dup gives the adopted connection its own descriptor, so the raw Client and the HTTP
    // connection can each close theirs without closing the other's.
    const int fd = dup(raw.fd());
    std::mutex mu;
    std::string got;
    bool closed = false;
    // Pointers to the test's locals; the callback reaches them through fn_data and writes them
    // under mu while the test thread reads them.
    struct Ctx {
        std::mutex* mu;
        std::string* got;
        bool* closed;
    } ctx{&mu, &got, &closed};
    server.run([&] {
        HttpConn* c = http_connect_fd(
            server.mgr(), fd,
            [](HttpConn* conn, HttpEvent ev, void* ev_data) {
                // fn_data is the &ctx passed as the last argument of http_connect_fd.
                auto* x = static_cast<Ctx*>(conn->fn_data);
                if (ev == HttpEvConnect) {
                    // The request is written once the connect event arrives.
                    http_printf(conn, "GET /ping HTTP/1.1\r\nHost: x\r\n\r\n");
                } else if (ev == HttpEvHttpMsg) {
                    std::lock_guard<std::mutex> lock(*x->mu);
                    *x->got = str(static_cast<HttpMessage*>(ev_data)->body);
                    // The body is stored before the close, so by the time the close branch sets
                    // closed, got already holds the reply.
                    http_conn_close(conn);
                } else if (ev == HttpEvClose) {
                    std::lock_guard<std::mutex> lock(*x->mu);
                    *x->closed = true;
                }
            },
            &ctx);
        // A fatal assertion here returns only from the lambda, not from the test.
        ASSERT_NE(c, nullptr);
    });
    // Waiting for closed rather than for got ensures the message branch has finished before got is
    // compared.
    EXPECT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> lock(mu);
        return closed;
    }));
    std::lock_guard<std::mutex> lock(mu);
    EXPECT_EQ(got, "pong");
}

TEST(HttpAdopt, ClientOverABadDescriptorIsRefused) {
    Server server([](HttpConn*, HttpEvent, void*) {});
    // Starting from a non-null value proves that http_connect_fd really returned nullptr for the
    // bad descriptor.
    HttpConn* c = reinterpret_cast<HttpConn*>(1);
    server.run([&] { c = http_connect_fd(server.mgr(), -1, nullptr, nullptr); });
    EXPECT_EQ(c, nullptr);
}

// --- Static files -----------------------------------------------------------------------------

std::mutex g_fs_mu;
// Shared by the filesystem callbacks and SetUp, so every access takes g_fs_mu.
std::map<std::string, std::string> g_files;  // path -> content; "dir/" entries are folders
// Number of MemFile handles currently open; tests wait for it to fall back to 0 to show every
// opened file was closed.
int g_open_files = 0;

// An open file: its own copy of the content plus the read offset.
struct MemFile {
    std::string data;
    size_t pos;
};

// In-memory HttpFs built from g_files. The first callback reports a path's kind and size, the
// third opens a handle, the fourth closes it and the fifth reads from it; the other slots stay
// null.
const HttpFs kMemFs = {
    [](const char* path, size_t* size, time_t* mtime) -> int {
        std::lock_guard<std::mutex> lock(g_fs_mu);
        std::string p(path);
        // A path is a folder when the map holds it with a trailing slash, so "/www/docs" finds
        // "/www/docs/"; this check comes before the file lookup.
        if (g_files.count(p + "/")) return HTTP_FS_READ | HTTP_FS_DIR;
        auto it = g_files.find(p);
        // 0 means the path does not exist.
        if (it == g_files.end()) return 0;
        if (size) *size = it->second.size();
        // Every file reports the same fixed modification time.
        if (mtime) *mtime = 1000;
        return HTTP_FS_READ;
    },
    nullptr,
    [](const char* path, int) -> void* {
        std::lock_guard<std::mutex> lock(g_fs_mu);
        auto it = g_files.find(path);
        // "held" files are there but another holder keeps them from being opened.
        if (it == g_files.end() || it->second == "held") return nullptr;
        // Counted only when a handle is actually created, matching the decrement in the close
        // callback.
        g_open_files++;
        return new MemFile{it->second, 0};
    },
    [](void* fd) {
        std::lock_guard<std::mutex> lock(g_fs_mu);
        g_open_files--;
        delete static_cast<MemFile*>(fd);
    },
    [](void* fd, void* buf, size_t len) -> size_t {
        auto* f = static_cast<MemFile*>(fd);
        // Reads at most what is left: at pos 299000 of a 300000-byte file a request for 4096
        // returns 1000, and the next one returns 0.
        size_t n = std::min(len, f->data.size() - f->pos);
        memcpy(buf, f->data.data() + f->pos, n);
        f->pos += n;
        return n;
    },
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// Positional fields: the root that "/" maps to, a header line added to replies (checked on 200,
// 404 and 400 alike), an override that maps the yaml extension to text/x-custom, and the
// filesystem.
const HttpServeOpts kServe = {"/www/", "X-Extra: 1\r\n", "yaml=text/x-custom", &kMemFs};

// Content in which misplaced bytes change the result: the i / 251 term shifts the letter sequence
// every 251 bytes, so it does not simply repeat every 26. Example: i = 0 gives 'a', i = 1 gives
// 'h', i = 251 gives (1757 + 1) % 26 = 16, 'q'.
std::string big_content(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++) s[i] = (char)('a' + (i * 7 + i / 251) % 26);
    return s;
}

class HttpServe : public ::testing::Test {
protected:
    // Restores the file table and the open counter before each test, since both are globals.
    void SetUp() override {
        std::lock_guard<std::mutex> lock(g_fs_mu);
        // busy.bin holds the "held" marker that the open callback refuses; /secret lies outside
        // the served root for the traversal cases.
        g_files = {
            {"/www/", ""},
            {"/www/index.html", "<h1>home</h1>"},
            {"/www/docs/", ""},
            {"/www/docs/index.html", "docs"},
            {"/www/empty/", ""},
            {"/www/a b.txt", "spaced"},
            {"/www/api.yaml", "openapi: 3.0.3"},
            {"/www/big.bin", big_content(300000)},
            {"/www/busy.bin", "held"},
            {"/secret", "no"},
        };
        g_open_files = 0;
    }
};

void serve_handler(HttpConn* c, HttpEvent ev, void* ev_data) {
    if (ev == HttpEvHttpMsg) http_serve_dir(c, static_cast<HttpMessage*>(ev_data), &kServe);
}

// Each request line must give the listed status, body and head part: "/docs?x=1" is redirected to
// the folder with its query kept, a folder without index.html is 404, a file that exists but
// cannot be opened is 503, and encoded or plain ".." paths, bad escapes and an encoded NUL are all
// 400.
TEST_F(HttpServe, PathsMapToReplies) {
    struct Case {
        const char* request_line;
        int status;
        const char* body;       // null: not compared
        const char* head_part;  // must appear in the head
    } cases[] = {
        {"GET / HTTP/1.1", 200, "<h1>home</h1>", "Content-Type: text/html; charset=utf-8\r\n"},
        {"GET /index.html HTTP/1.1", 200, "<h1>home</h1>", "X-Extra: 1\r\n"},
        {"GET /docs/ HTTP/1.1", 200, "docs", "Etag: \""},
        {"GET /docs?x=1 HTTP/1.1", 301, "", "Location: /docs/?x=1\r\n"},
        {"GET /empty/ HTTP/1.1", 404, "Not found\n", "X-Extra: 1\r\n"},
        {"GET /missing HTTP/1.1", 404, "Not found\n", "X-Extra: 1\r\n"},
        {"GET /busy.bin HTTP/1.1", 503, "Busy\n", "Retry-After: 1\r\n"},
        {"GET /a%20b.txt HTTP/1.1", 200, "spaced", "text/plain"},
        {"GET /api.yaml HTTP/1.1", 200, "openapi: 3.0.3", "Content-Type: text/x-custom\r\n"},
        {"GET /../secret HTTP/1.1", 400, nullptr, "X-Extra: 1\r\n"},
        {"GET /docs/%2e%2e/%2e%2e/secret HTTP/1.1", 400, nullptr, nullptr},
        {"GET /bad%zz HTTP/1.1", 400, nullptr, nullptr},
        {"GET /nul%00x HTTP/1.1", 400, nullptr, nullptr},
    };
    // One server for all cases, with a fresh connection per case.
    Server server(serve_handler);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.request_line);
        Client client(server.port());
        client.send(std::string(k.request_line) + "\r\nHost: x\r\n\r\n");
        Response r = client.read_response();
        EXPECT_EQ(r.status, k.status);
        if (k.body) {
            EXPECT_EQ(r.body, k.body);
        }
        if (k.head_part) {
            EXPECT_NE(r.head.find(k.head_part), std::string::npos) << r.head;
        }
    }
    // Every handle opened across the cases, the failing ones included, must have been closed.
    EXPECT_TRUE(eventually([] {
        std::lock_guard<std::mutex> lock(g_fs_mu);
        return g_open_files == 0;
    }));
}

TEST_F(HttpServe, LargeFileIsStreamedAndPipelinedRequestsWait) {
    Server server(serve_handler);
    Client client(server.port());
    // Three requests in one write: the small ones must not overtake the big file.
    client.send(
        "GET /big.bin HTTP/1.1\r\nHost: x\r\n\r\n"
        "GET /index.html HTTP/1.1\r\nHost: x\r\n\r\n"
        "GET /big.bin HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    // Built by the same generator as the served file, so the bodies can be compared byte for byte.
    const std::string expected = big_content(300000);
    Response a = client.read_response();
    Response b = client.read_response();
    Response c = client.read_response();
    EXPECT_EQ(a.status, 200);
    // EXPECT_TRUE on a comparison keeps a failure from printing 300 KB of body, which EXPECT_EQ
    // would do.
    EXPECT_TRUE(a.body == expected);
    EXPECT_NE(a.head.find("Content-Type: application/octet-stream"), std::string::npos);
    EXPECT_EQ(b.body, "<h1>home</h1>");
    EXPECT_TRUE(c.body == expected);
    // The third request asked for Connection: close, so the server ends the connection after it.
    EXPECT_TRUE(client.closed_by_peer());
    EXPECT_TRUE(eventually([] {
        std::lock_guard<std::mutex> lock(g_fs_mu);
        return g_open_files == 0;
    }));
    EXPECT_TRUE(eventually([&] { return server.stats().conns == 2; }));
}

TEST_F(HttpServe, ClientLeavingMidFileClosesTheFile) {
    Server server(serve_handler);
    {
        Client client(server.port());
        client.send("GET /big.bin HTTP/1.1\r\nHost: x\r\n\r\n");
        // Receiving some of the reply means the file is open and partly sent when the client goes
        // away.
        ASSERT_TRUE(client.fill());
        client.reset_close();
    }
    EXPECT_TRUE(eventually([] {
        std::lock_guard<std::mutex> lock(g_fs_mu);
        return g_open_files == 0;
    }));
}

TEST_F(HttpServe, HeadAndConditionalRequests) {
    Server server(serve_handler);
    Client client(server.port());
    client.send("HEAD /index.html HTTP/1.1\r\nHost: x\r\n\r\n");
    // A HEAD reply announces the length without a body: read the head only.
    while (client.buffer().find("\r\n\r\n") == std::string::npos) ASSERT_TRUE(client.fill());
    std::string head = client.buffer();
    // 13 is the length of "<h1>home</h1>".
    EXPECT_NE(head.find("Content-Length: 13\r\n"), std::string::npos) << head;
    // Nothing has arrived after the blank line that ends the head.
    EXPECT_EQ(head.size(), head.find("\r\n\r\n") + 4);
    size_t etag_at = head.find("Etag: ");
    ASSERT_NE(etag_at, std::string::npos);
    // Takes the value between "Etag: " (6 characters) and the end of its line, quotes included.
    std::string etag = head.substr(etag_at + 6, head.find("\r\n", etag_at) - etag_at - 6);
    // Cleared so that the next read_response starts at the new reply rather than the HEAD reply.
    client.buffer().clear();
    client.send("GET /index.html HTTP/1.1\r\nHost: x\r\nIf-None-Match: " + etag + "\r\n\r\n");
    // The tag just received matches, so the server answers 304; a different tag below gets the
    // full 200 reply.
    EXPECT_EQ(client.read_response().status, 304);
    client.send("GET /index.html HTTP/1.1\r\nHost: x\r\nIf-None-Match: \"other\"\r\n\r\n");
    EXPECT_EQ(client.read_response().status, 200);
}

// Upper-case extensions still match; a dot in a folder name is no extension; an override with an
// empty extension applies to names without one; and "htm" does not cover ".html", so extensions
// are compared whole.
TEST(HttpServeTypes, ContentTypeOfNames) {
    struct Case {
        const char* name;
        const char* overrides;
        const char* type;
    } cases[] = {
        {"/www/index.html", nullptr, "text/html; charset=utf-8"},
        {"/www/STYLE.CSS", nullptr, "text/css; charset=utf-8"},
        {"/x/app.js", nullptr, "text/javascript; charset=utf-8"},
        {"/x/openapi.yaml", nullptr, "application/yaml"},
        {"/x/pic.png", nullptr, "image/png"},
        {"/x.d/noext", nullptr, "application/octet-stream"},
        {"/x/noext", "=text/plain,bin=x/y", "text/plain"},
        {"/x/a.bin", "=text/plain,bin=x/y", "x/y"},
        {"/x/a.html", "htm=x/y", "text/html; charset=utf-8"},
    };
    for (const Case& k : cases) {
        // Large enough for the longest expected type; the return value must equal the length
        // written.
        char out[64];
        size_t n = http_guess_content_type(k.name, k.overrides, out, sizeof(out));
        EXPECT_STREQ(out, k.type) << k.name;
        EXPECT_EQ(n, strlen(k.type));
    }
}

}  // namespace
