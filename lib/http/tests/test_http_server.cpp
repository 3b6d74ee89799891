// Request and reply paths of the server side: keep-alive, pipelining, the headers event,
// taking a connection over for a streamed body, draining and the wake-up of a deferred reply.
#include <gtest/gtest.h>

#include <set>

#include "http_test_util.h"

using namespace nettest;

namespace {

// Echoes method, path, query, a header and the body of every complete request.
void echo(HttpConn* c, HttpEvent ev, void* ev_data) {
    // Replies with method|uri|query|x-test|body; the uri is given without its query.
    if (ev != HttpEvHttpMsg) return;
    auto* hm = static_cast<HttpMessage*>(ev_data);
    HttpStr* h = http_get_header(hm, "x-test");
    // "-" when the request has no X-Test header.
    std::string hv = h ? str(*h) : "-";
    http_reply(c, 200, "Content-Type: text/plain\r\n", "%s|%s|%s|%s|%s", str(hm->method).c_str(),
               str(hm->uri).c_str(), str(hm->query).c_str(), hv.c_str(), str(hm->body).c_str());
}

struct EchoCase {
    const char* name;
    std::string request;
    std::string body;
    // When false, the test checks that the same connection takes a second request.
    bool closes;  // the server ends the connection after the reply
};

TEST(HttpServer, RequestReply) {
    Server srv(echo);
    const EchoCase cases[] = {
        {"get with query", "GET /hello?x=1&y=2 HTTP/1.1\r\nHost: a\r\nX-Test: v\r\n\r\n",
         "GET|/hello|x=1&y=2|v|", false},
        {"post with length", "POST /p HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\n\r\nhello",
         "POST|/p||-|hello", false},
        {"chunked post",
         "POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n",
         "POST|/c||-|abcde", false},
        {"http/1.0 closes", "GET /old HTTP/1.0\r\n\r\n", "GET|/old||-|", true},
        {"connection close", "GET /cc HTTP/1.1\r\nConnection: close\r\n\r\n", "GET|/cc||-|", true},
    };
    for (const auto& c : cases) {
        Client cl(srv.port());
        ASSERT_TRUE(cl.connected());
        ASSERT_TRUE(cl.send(c.request)) << c.name;
        Response r = cl.read_response();
        EXPECT_EQ(r.status, 200) << c.name;
        EXPECT_EQ(r.body, c.body) << c.name;
        if (c.closes) {
            EXPECT_TRUE(cl.closed_by_peer()) << c.name;
        } else {
            // Still open: a second request on the same connection is answered.
            ASSERT_TRUE(cl.send("GET /again HTTP/1.1\r\n\r\n"));
            EXPECT_EQ(cl.read_response().body, "GET|/again||-|") << c.name;
        }
    }
}

TEST(HttpServer, PipelinedRequestsAnsweredInOrder) {
    Server srv(echo);
    Client cl(srv.port());
    std::string batch;
    for (int i = 0; i < 20; i++) {
        // Bodies are zero-padded to exactly 2 bytes ("00" to "19") to match Content-Length: 2, so
        // each request ends where the next begins.
        batch += "POST /n" + std::to_string(i) + " HTTP/1.1\r\nContent-Length: 2\r\n\r\n" +
                 (i < 10 ? "0" : "") + std::to_string(i);
    }
    ASSERT_TRUE(cl.send(batch));
    // Replies must come back in the order the requests were sent.
    for (int i = 0; i < 20; i++) {
        std::string num = (i < 10 ? "0" : "") + std::to_string(i);
        EXPECT_EQ(cl.read_response().body, "POST|/n" + std::to_string(i) + "||-|" + num);
    }
}

// Events seen by the server, recorded under a lock for the test thread.
struct Recorder {
    // Handlers add from the server's polling and the test reads, so every access takes mu.
    std::mutex mu;
    std::vector<std::string> events;
    void add(const std::string& e) {
        std::lock_guard<std::mutex> lock(mu);
        events.push_back(e);
    }
    // Returns a copy, so callers can iterate without holding the lock.
    std::vector<std::string> get() {
        std::lock_guard<std::mutex> lock(mu);
        return events;
    }
    size_t count(const std::string& prefix) {
        size_t n = 0;
        // rfind(prefix, 0) == 0 means the event starts with prefix.
        for (auto& e : get()) n += e.rfind(prefix, 0) == 0;
        return n;
    }
};

TEST(HttpServer, HeadersEventComesBeforeTheBody) {
    Recorder rec;
    Server srv([&](HttpConn* c, HttpEvent ev, void* d) {
        if (ev == HttpEvHttpHdrs) {
            auto* hm = static_cast<HttpMessage*>(d);
            // Only the body bytes received so far are present at this point, together with the
            // announced length.
            rec.add("hdrs:" + str(hm->uri) + ":" + str(hm->body) + ":" +
                    std::to_string(hm->content_length));
        } else if (ev == HttpEvHttpMsg) {
            rec.add("msg:" + str(static_cast<HttpMessage*>(d)->body));
            http_reply(c, 200, nullptr, "ok");
        }
    });
    Client cl(srv.port());
    // Only 4 of the 10 announced body bytes are sent, so the headers event can come but the
    // message event cannot yet.
    ASSERT_TRUE(cl.send("POST /up HTTP/1.1\r\nContent-Length: 10\r\n\r\n0123"));
    ASSERT_TRUE(eventually([&] { return rec.count("hdrs:") == 1; }));
    // A pause to show that the message event does not fire on a partial body.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(rec.count("msg:"), 0u);
    ASSERT_TRUE(cl.send("456789"));
    EXPECT_EQ(cl.read_response().status, 200);
    auto ev = rec.get();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0], "hdrs:/up:0123:10");
    EXPECT_EQ(ev[1], "msg:0123456789");
}

// A streamed upload: the handler takes the connection over in the headers event and consumes
// the body from raw reads, never holding it whole.
struct Upload {
    // Bytes of the announced length still to consume, bytes consumed, a rolling sum (sum * 31 +
    // byte) and the number of raw reads.
    size_t remain;
    size_t total;
    uint32_t sum;
    int reads;
};

TEST(HttpServer, TakeOverDeliversTheBodyAsRawPieces) {
    std::mutex mu;
    int reads_seen = 0;
    size_t max_buffer = 0;
    HttpListenOpts opts{};
    opts.max_body = 1024;  // the upload is larger: only a take-over lets it through
    Server srv(
        [&](HttpConn* c, HttpEvent ev, void* d) {
            // The upload state is kept in the connection's own storage.
            auto* up = reinterpret_cast<Upload*>(c->data);
            if (ev == HttpEvHttpHdrs) {
                auto* hm = static_cast<HttpMessage*>(d);
                // Only "/upload" is taken over; other paths are handled normally.
                if (!http_str_eq(hm->uri, "/upload")) return;
                // The remaining count starts at the length the request announced.
                up->remain = (size_t)hm->content_length;
                // After the take-over the body arrives as raw HttpEvRead events instead of being
                // buffered whole under the max_body limit.
                http_conn_take_over(c);
            } else if (ev == HttpEvRead && c->is_raw) {
                auto* io = static_cast<HttpIobuf*>(d);
                // Takes only as many bytes as the announced length still allows.
                size_t take = std::min(io->len, up->remain);
                for (size_t i = 0; i < take; i++) up->sum = up->sum * 31 + io->buf[i];
                up->remain -= take;
                up->total += take;
                up->reads++;
                {
                    std::lock_guard<std::mutex> lock(mu);
                    max_buffer = std::max(max_buffer, io->len);
                }
                io->len = 0;  // bytes beyond the announced length are dropped
                if (up->remain == 0) {
                    {
                        std::lock_guard<std::mutex> lock(mu);
                        reads_seen = up->reads;
                    }
                    http_reply(c, 200, nullptr, "%zu %u", up->total, up->sum);
                    // The reply is queued before drain, so it is sent before the connection
                    // closes.
                    http_conn_drain(c);
                }
            }
        },
        &opts);
    std::string body;
    for (int i = 0; i < 300000; i++) body.push_back((char)('a' + i % 26));
    uint32_t sum = 0;
    for (char ch : body) sum = sum * 31 + (uint8_t)ch;
    Client cl(srv.port());
    ASSERT_TRUE(cl.send("POST /upload HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\n\r\n" + body.substr(0, 1000)));
    // The pause lets the take-over happen while most of the body has not yet arrived.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The rest goes in 50000-byte pieces with short pauses, which gives the server several
    // separate reads.
    for (size_t off = 1000; off < body.size(); off += 50000) {
        ASSERT_TRUE(cl.send(body.substr(off, 50000)));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    Response r = cl.read_response();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, std::to_string(body.size()) + " " + std::to_string(sum));
    // The connection was taken over, so the reply announces the close.
    EXPECT_NE(r.head.find("Connection: close\r\n"), std::string::npos) << r.head;
    EXPECT_TRUE(cl.closed_by_peer());
    std::lock_guard<std::mutex> lock(mu);
    // More than two raw reads, and no single read held the whole body.
    EXPECT_GT(reads_seen, 2);
    EXPECT_LT(max_buffer, body.size());
}

TEST(HttpServer, DrainSendsEverythingThenCloses) {
    const size_t size = 3u << 20;
    Server srv([&](HttpConn* c, HttpEvent ev, void*) {
        if (ev != HttpEvHttpMsg) return;
        std::string big(size, 'z');
        // A distinct last byte shows that the reply was not cut short.
        big[size - 1] = '!';
        http_reply_bytes(c, 200, nullptr, big.data(), big.size());
        // Drain sends everything already queued and then closes the connection.
        http_conn_drain(c);
    });
    Client cl(srv.port());
    ASSERT_TRUE(cl.send("GET / HTTP/1.1\r\n\r\n"));
    Response r = cl.read_response();
    EXPECT_EQ(r.status, 200);
    ASSERT_EQ(r.body.size(), size);
    EXPECT_EQ(r.body.back(), '!');
    EXPECT_TRUE(cl.closed_by_peer());
}

TEST(HttpServer, DrainingConnectionAnswersNoFurtherPipelinedRequest) {
    std::atomic<int> messages{0};
    Server srv([&](HttpConn* c, HttpEvent ev, void*) {
        if (ev != HttpEvHttpMsg) return;
        messages++;
        http_reply(c, 200, nullptr, "first");
        http_conn_drain(c);
    });
    Client cl(srv.port());
    // Two requests in one write; draining after the first must keep the second from being handled.
    ASSERT_TRUE(cl.send("GET /1 HTTP/1.1\r\n\r\nGET /2 HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(cl.read_response().body, "first");
    EXPECT_TRUE(cl.closed_by_peer());
    // Nothing follows the first reply before the close.
    EXPECT_EQ(cl.buffer(), "");
    EXPECT_EQ(messages.load(), 1);
}

TEST(HttpServer, ChunkedReply) {
    Server srv([&](HttpConn* c, HttpEvent ev, void*) {
        if (ev != HttpEvHttpMsg) return;
        http_reply_chunked_begin(c, 200, "Content-Type: text/plain\r\n");
        http_printf_chunk(c, "part%d,", 1);
        http_write_chunk(c, "part2", 5);
        // A zero-length chunk ends the chunked body.
        http_write_chunk(c, "", 0);
    });
    Client cl(srv.port());
    ASSERT_TRUE(cl.send("GET / HTTP/1.1\r\n\r\n"));
    Response r = cl.read_response();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "part1,part2");
}

// A reply deferred until another thread posts the answer through the wake-up, as a route does
// that waits for another service.
TEST(HttpServer, WakeupAnswersADeferredRequest) {
    // Shared between the handler, the poster threads and the test thread, always under mu.
    std::mutex mu;
    std::vector<unsigned long> waiting;
    std::vector<bool> on_owner;
    std::thread::id owner;
    Server srv([&](HttpConn* c, HttpEvent ev, void* d) {
        if (ev == HttpEvHttpMsg) {
            std::lock_guard<std::mutex> lock(mu);
            // No reply here: the request stays pending and only its connection id is recorded.
            waiting.push_back(c->id);
        } else if (ev == HttpEvWakeup) {
            {
                std::lock_guard<std::mutex> lock(mu);
                // Records whether the wake-up runs on the thread that owns the manager.
                on_owner.push_back(std::this_thread::get_id() == owner);
            }
            // The wake-up event carries the posted bytes as an HttpStr.
            std::string s = str(*static_cast<HttpStr*>(d));
            http_reply(c, 200, nullptr, "%s", s.c_str());
        }
    });
    {
        std::lock_guard<std::mutex> lock(mu);
        // Written under mu because the handler reads owner in the wake-up event.
        owner = srv.owner();
    }
    const int n = 8;
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < n; i++) {
        clients.push_back(std::make_unique<Client>(srv.port()));
        ASSERT_TRUE(clients.back()->send("GET /link HTTP/1.1\r\n\r\n"));
    }
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> lock(mu);
        return waiting.size() == (size_t)n;
    }));
    std::vector<unsigned long> ids;
    {
        std::lock_guard<std::mutex> lock(mu);
        ids = waiting;
    }
    // Posters on several threads at once.
    std::vector<std::thread> posters;
    for (int i = 0; i < n; i++) {
        posters.emplace_back([&, i] {
            // The payload names the connection id, so each reply can be matched to its connection.
            std::string msg = "pin-" + std::to_string(ids[(size_t)i]);
            EXPECT_TRUE(http_mgr_wakeup(srv.mgr(), ids[(size_t)i], msg.data(), msg.size()));
        });
    }
    for (auto& t : posters) t.join();
    // A set, because the order of replies across clients is not fixed.
    std::set<std::string> bodies;
    for (auto& cl : clients) bodies.insert(cl->read_response().body);
    std::set<std::string> expected;
    for (auto id : ids) expected.insert("pin-" + std::to_string(id));
    EXPECT_EQ(bodies, expected);
    std::lock_guard<std::mutex> lock(mu);
    ASSERT_EQ(on_owner.size(), (size_t)n);
    for (bool b : on_owner) EXPECT_TRUE(b);
    // Wake-ups for a connection that is gone and oversized ones are refused or dropped.
    EXPECT_TRUE(http_mgr_wakeup(srv.mgr(), 999999, "x", 1));
    std::string huge(70000, 'x');
    EXPECT_FALSE(http_mgr_wakeup(srv.mgr(), ids[0], huge.data(), huge.size()));
}

// The wake-up interrupts a poll that would otherwise sleep for a long time.
TEST(HttpServer, WakeupInterruptsALongPoll) {
    // A bare manager with no server, polled directly by this thread.
    HttpMgr* mgr = http_mgr_init();
    struct State {
        int count = 0;
        std::string last;
    } st;
    HttpConn* w = http_wakeup_conn(
        mgr,
        [](HttpConn* c, HttpEvent ev, void* d) {
            if (ev != HttpEvWakeup) return;
            auto* s = static_cast<State*>(c->fn_data);
            s->count++;
            s->last = str(*static_cast<HttpStr*>(d));
        },
        &st);
    unsigned long id = w->id;
    std::thread poster([mgr, id] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        http_mgr_wakeup(mgr, id, "now", 3);
    });
    auto start = std::chrono::steady_clock::now();
    // The 20 s bound keeps the test from hanging if the wake-up never arrives.
    while (st.count == 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
        // Each poll may block for up to 20 s unless something interrupts it.
        http_mgr_poll(mgr, 20000);
    }
    auto waited = std::chrono::steady_clock::now() - start;
    poster.join();
    EXPECT_EQ(st.count, 1);
    EXPECT_EQ(st.last, "now");
    EXPECT_LT(waited, std::chrono::seconds(10));  // far below the poll's 20 s
    http_mgr_free(mgr);
}

TEST(HttpServer, TimersRunOnTheOwningThread) {
    HttpMgr* mgr = http_mgr_init();
    struct State {
        HttpTimer* t = nullptr;
        int fired = 0;
        int once = 0;
    } st;
    // Repeating timer (true) with period 5; it frees itself on its third call.
    st.t = http_timer_add(
        mgr, 5, true,
        [](void* arg) {
            auto* s = static_cast<State*>(arg);
            if (++s->fired == 3) http_timer_free(s->t);  // freeing inside its own call
        },
        &st);
    // One-shot timer that must fire exactly once.
    http_timer_add(
        mgr, 1, false, [](void* arg) { static_cast<State*>(arg)->once++; }, &st);
    // Freed before any poll runs, so its callback must never be called.
    HttpTimer* never = http_timer_add(
        mgr, 1, false, [](void*) { FAIL(); }, nullptr);
    http_timer_free(never);
    // Polls for 300 ms in 10 ms steps, giving the timers time to fire.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < end) http_mgr_poll(mgr, 10);
    EXPECT_EQ(st.fired, 3);
    EXPECT_EQ(st.once, 1);
    http_mgr_free(mgr);
}

}  // namespace
