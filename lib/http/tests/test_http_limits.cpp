// Outside input that must not hurt the server: bad requests, oversized heads and bodies, slow
// and vanishing clients, more connections than a listener takes.
#include <gtest/gtest.h>

#include "http_test_util.h"

using namespace nettest;

namespace {

void ok_handler(HttpConn* c, HttpEvent ev, void*) {
    if (ev == HttpEvHttpMsg) http_reply(c, 200, nullptr, "ok");
}

// The server still answers a fresh, well-formed request.
void expect_serving(uint16_t port) {
    // A fresh connection each time, so it shows the server itself is still serving after a bad
    // client.
    Client cl(port);
    ASSERT_TRUE(cl.send("GET / HTTP/1.1\r\n\r\n"));
    Response r = cl.read_response();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "ok");
}

struct BadCase {
    const char* name;
    std::string request;
    // One entry per reply expected, in order, before the server closes the connection.
    std::vector<int> statuses;  // replies in order before the server closes
};

// Every bad request gets its error reply and a close, and the server goes on answering new
// clients.
TEST(HttpLimits, BadInputGetsAnErrorAndAClose) {
    HttpListenOpts opts{};
    // 1 MiB body limit, so the 10000000-byte Content-Length case gets 413 before its body arrives.
    opts.max_body = 1 << 20;
    Server srv(ok_handler, &opts);
    const BadCase cases[] = {
        {"malformed request line", "GARBAGE\r\n\r\n", {400}},
        {"missing protocol", "GET /\r\nHost: a\r\n\r\n", {400}},
        {"100 KB of headers",
         "GET / HTTP/1.1\r\nX-Big: " + std::string(100 * 1024, 'a') + "\r\n\r\n",
         {431}},
        {"body longer than its length",
         "POST / HTTP/1.1\r\nContent-Length: 3\r\n\r\nabcTRAILING GARBAGE\r\n\r\n",
         {200, 400}},
        {"body over the limit", "POST / HTTP/1.1\r\nContent-Length: 10000000\r\n\r\nxx", {413}},
        {"bad chunk size", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", {400}},
        {"bad content length", "POST / HTTP/1.1\r\nContent-Length: -5\r\n\r\n", {400}},
    };
    // In the "body longer than its length" case, Content-Length 3 takes "abc" and answers 200,
    // then the trailing bytes are parsed as a new request and rejected with 400.
    for (const auto& c : cases) {
        Client cl(srv.port());
        ASSERT_TRUE(cl.connected()) << c.name;
        cl.send(c.request);
        for (int status : c.statuses) EXPECT_EQ(cl.read_response().status, status) << c.name;
        EXPECT_TRUE(cl.closed_by_peer()) << c.name;
        expect_serving(srv.port());
    }
}

TEST(HttpLimits, SlowClientTimesOutWhileOthersAreServed) {
    HttpListenOpts opts{};
    // 1.5 s to receive the whole head, while the slow client sends one byte per 100 ms of a head
    // of about 130 bytes, about 13 s in total.
    opts.head_timeout_ms = 1500;
    Server srv(ok_handler, &opts);
    std::atomic<bool> slow_closed{false};
    std::atomic<int> sent{0};
    std::thread slow([&] {
        Client cl(srv.port(), 10000);
        std::string head = "GET /slow HTTP/1.1\r\nX-Pad: " + std::string(100, 'p') + "\r\n\r\n";
        for (char ch : head) {
            // The loop ends once a send fails because the server has closed the connection.
            if (!cl.send(std::string(1, ch))) break;
            sent++;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            // About 4 s of sending, far past the 1.5 s time-out.
            if (ch == 'p' && sent > 40) break;  // well past the head time-out
        }
        Response r = cl.read_response();
        EXPECT_EQ(r.status, 408);
        slow_closed = cl.closed_by_peer();
    });
    // Meanwhile everybody else is answered at once.
    for (int i = 0; i < 20; i++) expect_serving(srv.port());
    // The twenty fresh requests were all answered before the slow client had sent 30 bytes, about
    // 3 s at 100 ms per byte.
    EXPECT_LT(sent.load(), 30);
    slow.join();
    EXPECT_TRUE(slow_closed);
}

TEST(HttpLimits, IdleConnectionIsClosed) {
    HttpListenOpts opts{};
    // The connection is closed after 300 ms without traffic; the check below allows 100 ms of
    // slack.
    opts.idle_timeout_ms = 300;
    Server srv(ok_handler, &opts);
    Client cl(srv.port());
    ASSERT_TRUE(cl.send("GET / HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(cl.read_response().status, 200);
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(cl.closed_by_peer());
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
}

TEST(HttpLimits, ConnectionCapClosesExtraConnectionsAtOnce) {
    HttpListenOpts opts{};
    opts.max_conns = 4;
    Server srv(ok_handler, &opts);
    std::vector<std::unique_ptr<Client>> held;
    for (int i = 0; i < 4; i++) {
        held.push_back(std::make_unique<Client>(srv.port()));
        ASSERT_TRUE(held.back()->send("GET / HTTP/1.1\r\n\r\n"));
        ASSERT_EQ(held.back()->read_response().status, 200);
    }
    {
        Client extra(srv.port());
        extra.send("GET / HTTP/1.1\r\n\r\n");
        // The extra connection is closed at once without any reply bytes, not given an error
        // status.
        EXPECT_TRUE(extra.closed_by_peer());
        EXPECT_EQ(extra.buffer(), "");
    }
    // Destroying a held Client closes its connection and frees a slot.
    held.pop_back();  // one leaves: room for one more
    // The count includes the three held clients still connected.
    ASSERT_TRUE(eventually([&] { return srv.stats().conns == 2 + 3; }));
    expect_serving(srv.port());
    // Only the extra connection was refused.
    EXPECT_EQ(srv.stats().refused, 1u);
}

TEST(HttpLimits, TwoHundredConnectionsAtOnceThenMemoryReturns) {
    Server srv(ok_handler);  // default cap: 64 at once
    HttpMgrStats before = srv.stats();
    const int n = 200;
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < n; i++) clients.push_back(std::make_unique<Client>(srv.port()));
    for (auto& c : clients) c->send("GET / HTTP/1.1\r\n\r\n");
    int served = 0, refused = 0;
    // A client either got 200 or was closed without a reply; any other outcome counts as neither,
    // and the exact counts below would fail.
    for (auto& c : clients) {
        Response r = c->read_response();
        if (r.status == 200) {
            served++;
        } else if (c->closed_by_peer()) {
            refused++;
        }
    }
    EXPECT_EQ(served, 64);
    EXPECT_EQ(refused, n - 64);
    EXPECT_EQ(srv.stats().refused, (uint64_t)(n - 64));
    clients.clear();
    // After the load every connection and its buffers are gone again, and new clients are
    // served.
    ASSERT_TRUE(eventually([&] {
        HttpMgrStats st = srv.stats();
        return st.conns == before.conns && st.buffered == before.buffered;
    }));
    expect_serving(srv.port());
}

TEST(HttpLimits, AbruptClosesLeaveNothingBehind) {
    Server srv([](HttpConn* c, HttpEvent ev, void*) {
        if (ev != HttpEvHttpMsg) return;
        // 1 MiB reply, large enough that it is still queued when the client resets.
        std::string big(1 << 20, 'b');  // a reply the client will not read
        http_reply_bytes(c, 200, nullptr, big.data(), big.size());
    });
    HttpMgrStats before = srv.stats();
    const std::string partials[] = {
        "GET / HTTP/1.1\r\nHost:",                            // head cut short
        "POST / HTTP/1.1\r\nContent-Length: 100\r\n\r\nabc",  // body cut short
        "GET / HTTP/1.1\r\n\r\n",                             // reply cut short
        "",                                                   // nothing at all
    };
    // Each partial input is sent and then the connection is reset, ten times over.
    for (int round = 0; round < 10; round++) {
        for (const auto& p : partials) {
            Client cl(srv.port());
            if (!p.empty()) cl.send(p);
            // Odd rounds wait 2 ms so the server may already have read or answered before the
            // reset; even rounds reset at once.
            if (round % 2) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            cl.reset_close();
        }
    }
    // Nothing may be left behind: connection count and buffered bytes return to their earlier
    // values.
    ASSERT_TRUE(eventually([&] {
        HttpMgrStats st = srv.stats();
        return st.conns == before.conns && st.buffered == before.buffered;
    }));
    Client cl(srv.port());
    ASSERT_TRUE(cl.send("GET / HTTP/1.1\r\n\r\n"));
    // A well-behaved client still receives the full 1 MiB reply.
    EXPECT_EQ(cl.read_response().body.size(), 1u << 20);
}

}  // namespace
