// Websockets on the server side, and outbound client connections of the layer.
#include <gtest/gtest.h>

#include <algorithm>

#include "http_test_util.h"

using namespace nettest;

namespace {

// A minimal websocket client over a blocking socket.
class WsClient {
public:
    explicit WsClient(uint16_t port) : cl_(port) {}
    // Sends the sample key from RFC 6455 so the test can check the known accept value. Bytes after
    // the response head stay in the client's buffer for read_frame.
    Response handshake(const std::string& target) {
        cl_.send(
            "GET " + target +
            " HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
        return cl_.read_response();
    }
    // Byte 0 sets FIN (0x80) plus the opcode, so each payload is one final frame. Byte 1 sets the
    // mask bit that client frames carry. Lengths under 126 fit in 7 bits; otherwise 126 is
    // followed by a 16-bit big-endian length, e.g. 1000 gives 0xFE 0x03 0xE8. Payloads above 65535
    // bytes do not fit this encoding.
    void send_frame(uint8_t op, const std::string& payload) {
        std::string f;
        f.push_back((char)(0x80 | op));
        const uint8_t mask[4] = {1, 2, 3, 4};
        if (payload.size() < 126) {
            f.push_back((char)(0x80 | payload.size()));
        } else {
            f.push_back((char)(0x80 | 126));
            f.push_back((char)(payload.size() >> 8));
            f.push_back((char)(payload.size() & 0xff));
        }
        f.append((const char*)mask, 4);
        // Each payload byte is XORed with mask[i % 4], so byte 5 uses mask[1] = 2.
        for (size_t i = 0; i < payload.size(); i++) f.push_back((char)(payload[i] ^ mask[i % 4]));
        cl_.send(f);
    }
    // Next frame from the server: opcode and payload; opcode -1 when none came.
    std::pair<int, std::string> read_frame() {
        // Works on the client's buffer in place, which may already hold bytes read with the
        // handshake. fill() appends more, and a false return ends the read with opcode -1.
        auto& b = cl_.buffer();
        while (b.size() < 2) {
            if (!cl_.fill()) return {-1, ""};
        }
        // Only the low nibble is kept as the opcode. Server frames are read as unmasked: the mask
        // bit in byte 1 is dropped and no masking key is skipped.
        int op = (uint8_t)b[0] & 0x0f;
        size_t len = (uint8_t)b[1] & 0x7f, hdr = 2;
        if (len == 126) {
            while (b.size() < 4) {
                if (!cl_.fill()) return {-1, ""};
            }
            len = ((size_t)(uint8_t)b[2] << 8) | (uint8_t)b[3];
            hdr = 4;
        }
        // Waits until the whole payload is buffered, so frames split across reads are joined.
        while (b.size() < hdr + len) {
            if (!cl_.fill()) return {-1, ""};
        }
        std::string payload = b.substr(hdr, len);
        // Consumed bytes are erased so the next frame starts at the buffer's front.
        b.erase(0, hdr + len);
        return {op, payload};
    }
    Client& raw() { return cl_; }

private:
    Client cl_;
};

// Echo server: upgrades /ws, echoes messages prefixed with the "x-api-token" query parameter
// seen when the socket opened, pings on request and reports pongs.
struct WsState {
    // Events are added from the server callback and read by the test through eventually(), so
    // every access takes the mutex.
    std::mutex mu;
    std::vector<std::string> events;
    void add(std::string e) {
        std::lock_guard<std::mutex> lock(mu);
        events.push_back(std::move(e));
    }
    bool has(const std::string& e) {
        std::lock_guard<std::mutex> lock(mu);
        return std::find(events.begin(), events.end(), e) != events.end();
    }
};

struct WsConnData {
    // Per-connection storage reached through c->data. Sixteen bytes include the NUL, so a decoded
    // token longer than 15 characters fails http_get_var and is stored as "none".
    char token[16];
};

void ws_echo(WsState* st, HttpConn* c, HttpEvent ev, void* d) {
    auto* cd = reinterpret_cast<WsConnData*>(c->data);
    if (ev == HttpEvHttpMsg) {
        auto* hm = static_cast<HttpMessage*>(d);
        if (http_str_eq(hm->uri, "/ws")) {
            // The extra header lines are added to the 101 response; the test looks for "X-Extra:
            // yes".
            http_ws_upgrade(c, hm, "X-Extra: yes\r\n");
        } else {
            http_reply(c, 404, nullptr, "no");
        }
    } else if (ev == HttpEvWsOpen) {
        auto* hm = static_cast<HttpMessage*>(d);
        // WsOpen carries the upgrade request, so the query of the original GET is still readable
        // here. Any negative result (missing, too long or badly escaped) stores "none".
        if (http_get_var(hm->query, "x-api-token", cd->token, sizeof(cd->token)) < 0) {
            strcpy(cd->token, "none");
        }
        st->add(std::string("open:") + cd->token);
    } else if (ev == HttpEvWsMsg) {
        auto* m = static_cast<HttpWsMessage*>(d);
        std::string text = str(m->data);
        if (text == "ping me") {
            http_ws_send(c, "hb", 2, HttpWsOpPing);
        } else if (text == "bye") {
            http_ws_send(c, "", 0, HttpWsOpClose);
        } else {
            std::string reply = std::string(cd->token) + ":" + text;
            // Replies with the incoming opcode, so text stays text and binary stays binary.
            http_ws_send(c, reply.data(), reply.size(), m->op);
        }
    } else if (ev == HttpEvWsCtl) {
        auto* m = static_cast<HttpWsMessage*>(d);
        // Control frames are recorded as "ctl:<op>:<payload>", e.g. a pong (10) carrying "hb"
        // gives "ctl:10:hb".
        st->add("ctl:" + std::to_string(m->op) + ":" + str(m->data));
    } else if (ev == HttpEvClose && c->is_websocket) {
        st->add("close");
    }
}

TEST(HttpWebsocket, UpgradeEchoAndControlFrames) {
    WsState st;
    Server srv([&](HttpConn* c, HttpEvent ev, void* d) { ws_echo(&st, c, ev, d); });
    WsClient ws(srv.port());
    Response r = ws.handshake("/ws?x-api-token=ab%20cd&other=1");
    ASSERT_EQ(r.status, 101);
    EXPECT_NE(r.head.find("s3pPLMBiTxaQ9kYGzzhZRbK+xOo="), std::string::npos);  // RFC 6455 sample
    EXPECT_NE(r.head.find("X-Extra: yes"), std::string::npos);
    // The token was sent as "ab%20cd" and arrives decoded as "ab cd".
    ASSERT_TRUE(eventually([&] { return st.has("open:ab cd"); }));

    struct Frame {
        uint8_t op;
        std::string payload;
    };
    // Text, binary containing a NUL byte, and a 1000-byte text frame that takes the 16-bit length
    // path of send_frame.
    const Frame frames[] = {
        {1, "hello"}, {2, std::string("\x00\x01\x02", 3)}, {1, std::string(1000, 'L')}};
    for (const auto& f : frames) {
        ws.send_frame(f.op, f.payload);
        auto [op, payload] = ws.read_frame();
        EXPECT_EQ(op, f.op);
        EXPECT_EQ(payload, "ab cd:" + f.payload);
    }
    // Server ping, client pong; client ping is answered by the layer and reported.
    ws.send_frame(1, "ping me");
    auto [op, payload] = ws.read_frame();
    EXPECT_EQ(op, 9);
    EXPECT_EQ(payload, "hb");
    // A pong (opcode 10) answering the server's ping with the same payload.
    ws.send_frame(10, "hb");
    ASSERT_TRUE(eventually([&] { return st.has("ctl:10:hb"); }));
    // A client ping (9): the layer sends the pong itself, and ws_echo still sees the ping as a
    // control event.
    ws.send_frame(9, "cp");
    auto pong = ws.read_frame();
    EXPECT_EQ(pong.first, 10);
    EXPECT_EQ(pong.second, "cp");
    EXPECT_TRUE(st.has("ctl:9:cp"));
    // The server closes with a close frame.
    ws.send_frame(1, "bye");
    // Opcode 8 is the close frame sent for "bye". The client answers with its own close, and the
    // server then reports "close".
    EXPECT_EQ(ws.read_frame().first, 8);
    ws.send_frame(8, "");
    ASSERT_TRUE(eventually([&] { return st.has("close"); }));
}

TEST(HttpWebsocket, BadUpgradeGets400AndAbruptCloseIsReported) {
    WsState st;
    Server srv([&](HttpConn* c, HttpEvent ev, void* d) { ws_echo(&st, c, ev, d); });
    {
        Client cl(srv.port());
        // The Upgrade and Sec-WebSocket-Key headers are absent, so the upgrade is refused with
        // 400.
        cl.send("GET /ws HTTP/1.1\r\nHost: x\r\n\r\n");  // no Sec-WebSocket-Key
        EXPECT_EQ(cl.read_response().status, 400);
    }
    {
        WsClient ws(srv.port());
        ASSERT_EQ(ws.handshake("/ws").status, 101);
        ASSERT_TRUE(eventually([&] { return st.has("open:none"); }));
        // Drops the socket without a close frame; the server must still report "close".
        ws.raw().reset_close();
        ASSERT_TRUE(eventually([&] { return st.has("close"); }));
    }
    // The server keeps serving after the abrupt close; a path other than /ws gets 404.
    Client cl(srv.port());
    cl.send("GET /other HTTP/1.1\r\n\r\n");
    EXPECT_EQ(cl.read_response().status, 404);
}

// Outbound connections: the layer talking to its own listener, as the firmware's loopback
// clients do.
struct ClientRun {
    std::vector<std::string> events;
    // With raw set, client_fn takes the connection over once the head arrives, so the body comes
    // as HttpEvRead data into raw_body rather than as a message.
    bool raw = false;  // take the response over after its head
    std::string request;
    std::string raw_body;
    bool done = false;
};

void client_fn(HttpConn* c, HttpEvent ev, void* d) {
    // Each run's state comes in through fn_data, the last argument given to http_connect.
    auto* run = static_cast<ClientRun*>(c->fn_data);
    switch (ev) {
        case HttpEvConnect:
            run->events.push_back("connect");
            // The request goes out only once the connect event confirms the socket is up.
            http_send(c, run->request.data(), run->request.size());
            break;
        case HttpEvError:
            run->events.push_back(std::string("error"));
            break;
        case HttpEvHttpHdrs: {
            auto* hm = static_cast<HttpMessage*>(d);
            run->events.push_back("hdrs:" + std::to_string(hm->status) + ":" + str(hm->reason));
            // After the take-over no HttpEvHttpMsg follows, which is why the "raw body" case
            // expects no "msg:" entry.
            if (run->raw) http_conn_take_over(c);
            break;
        }
        case HttpEvHttpMsg: {
            auto* hm = static_cast<HttpMessage*>(d);
            run->events.push_back("msg:" + str(hm->body));
            // Draining after the full message leads to the close event that ends each expected
            // sequence.
            http_conn_drain(c);
            break;
        }
        case HttpEvRead: {
            auto* io = static_cast<HttpIobuf*>(d);
            run->raw_body.append((const char*)io->buf, io->len);
            // Setting len to 0 marks the bytes as consumed.
            io->len = 0;
            break;
        }
        case HttpEvClose:
            run->events.push_back("close");
            // done ends the polling loop of the test.
            run->done = true;
            break;
        default:
            break;
    }
}

void server_fn(HttpConn* c, HttpEvent ev, void* d) {
    if (ev != HttpEvHttpMsg) return;
    auto* hm = static_cast<HttpMessage*>(d);
    if (http_str_eq(hm->uri, "/eof")) {
        // HTTP/1.0 style: no length, the body ends with the connection.
        http_printf(c, "HTTP/1.0 200 OK\r\n\r\nuntil-eof");
        http_conn_drain(c);
    } else if (http_str_eq(hm->uri, "/chunked")) {
        http_reply_chunked_begin(c, 201, nullptr);
        http_write_chunk(c, "ab", 2);
        http_write_chunk(c, "cd", 2);
        // The zero-length chunk ends the body; the client joins "ab" and "cd" into "abcd".
        http_write_chunk(c, "", 0);
    } else {
        http_reply(c, 200, nullptr, "body of %s", std::string(hm->uri.ptr, hm->uri.len).c_str());
    }
}

struct ClientCase {
    const char* name;
    const char* path;
    bool raw;
    std::vector<std::string> events;
    std::string raw_body;
};

TEST(HttpClient, RequestsToOwnListener) {
    const ClientCase cases[] = {
        {"length", "/x", false, {"connect", "hdrs:200:OK", "msg:body of /x", "close"}, ""},
        {"until eof", "/eof", false, {"connect", "hdrs:200:OK", "msg:until-eof", "close"}, ""},
        {"chunked", "/chunked", false, {"connect", "hdrs:201:Created", "msg:abcd", "close"}, ""},
        {"raw body", "/x", true, {"connect", "hdrs:200:OK", "close"}, "body of /x"},
    };
    HttpMgr* mgr = http_mgr_init();
    // Port 0 lets the system choose a free port, which is read back from l->loc.port.
    HttpConn* l = http_listen(mgr, "127.0.0.1:0", nullptr, server_fn, nullptr);
    ASSERT_NE(l, nullptr);
    ASSERT_NE(l->loc.port, 0);
    std::string url = "http://127.0.0.1:" + std::to_string(l->loc.port);
    for (const auto& c : cases) {
        ClientRun run;
        run.raw = c.raw;
        run.request = std::string("GET ") + c.path + " HTTP/1.0\r\nHost: me\r\n\r\n";
        HttpConn* conn = http_connect(mgr, url.c_str(), client_fn, &run);
        ASSERT_NE(conn, nullptr);
        EXPECT_TRUE(conn->is_client);
        // Polls for at most 200 × 50 ms, 10 seconds, per case.
        for (int i = 0; i < 200 && !run.done; i++) http_mgr_poll(mgr, 50);
        EXPECT_EQ(run.events, c.events) << c.name;
        EXPECT_EQ(run.raw_body, c.raw_body) << c.name;
    }
    http_mgr_free(mgr);
}

TEST(HttpClient, ConnectFailuresAreReported) {
    HttpMgr* mgr = http_mgr_init();
    // A port nobody listens on: take a free one and close it again.
    HttpConn* l = http_listen(mgr, "127.0.0.1:0", nullptr, server_fn, nullptr);
    std::string dead = "127.0.0.1:" + std::to_string(l->loc.port);
    http_conn_close(l);
    // One poll lets the close take effect so the port is free before the connect attempts.
    http_mgr_poll(mgr, 0);
    // A refused connection, a URL without a port, and a port above 65535.
    const char* urls[] = {dead.c_str(), "http://no-port-here", "http://127.0.0.1:99999"};
    for (const char* u : urls) {
        ClientRun run;
        http_connect(mgr, u, client_fn, &run);
        for (int i = 0; i < 100 && !run.done; i++) http_mgr_poll(mgr, 50);
        // Each failure gives "error" followed by "close", with no connect event.
        EXPECT_EQ(run.events, (std::vector<std::string>{"error", "close"})) << u;
    }
    EXPECT_EQ(http_listen(mgr, "nonsense", nullptr, server_fn, nullptr), nullptr);
    http_mgr_free(mgr);
}

}  // namespace
