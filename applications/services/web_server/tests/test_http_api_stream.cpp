// The screen snapshot, screen streaming and remote input routes with real socket clients. The
// GUI's frame buffers are replaced by fixed pictures and the input service by a recorder, so
// that what the clients receive can be compared byte for byte.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "applications/services/web_server/http_api/http_api.h"
#include "applications/services/web_server/http_api/http_api_input.h"
#include "applications/services/web_server/http_api/http_api_screen.h"
#include "applications/services/web_server/http_api/http_api_screen_codec.h"
#include "applications/services/web_server/http_api/http_api_stream.h"
#include "applications/services/web_server/tests/web_server_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Fills a whole front frame with a pattern that swaps every 27 bytes (i / 3 / 9) between the
// constant 0x40 and the ramp i % 251, so the run-length codec sees both long repeats and changing
// bytes. For example, i = 0..26 give 0x40, and i = 27 gives 27 / 3 / 9 = 1, so its byte is 27 %
// 251 = 27.
Bytes front_picture() {
    Bytes p(SCREEN_FRONT_FRAME_SIZE);
    for (size_t i = 0; i < p.size(); i++) p[i] = (uint8_t)((i / 3 / 9) % 2 ? i % 251 : 0x40);
    return p;
}

// Within each 160-byte stretch, the first 80 bytes hold three times the stretch number (cut to 8
// bits) and the rest hold 0xF7. For example, i = 165 is offset 5 of stretch 1 and gives 3, while i
// = 240 is offset 80 and gives 0xF7.
Bytes back_picture() {
    Bytes p(SCREEN_BACK_SOURCE_SIZE);
    for (size_t i = 0; i < p.size(); i++) p[i] = (uint8_t)((i % 160) < 80 ? (i / 160) * 3 : 0xF7);
    return p;
}

// The back display's expected payload: the snapshot test compares the decoded body to this, and
// the stream tests compare each decoded frame to it, so packing goes through the same
// screen_pack_4bit the codec header offers.
Bytes back_packed() {
    const Bytes source = back_picture();
    Bytes packed(SCREEN_BACK_PACKED_SIZE);
    screen_pack_4bit(source.data(), source.size(), packed.data());
    return packed;
}

// Installed as the GUI frame source: the front id gets the front picture and any other id gets the
// back picture. Both are built once in function statics. `out` must hold at least the chosen
// picture's size.
void test_frames(GuiDisplayId display, uint8_t* out) {
    static const Bytes front = front_picture();
    static const Bytes back = back_picture();
    const Bytes& p = display == GuiDisplayIdFront ? front : back;
    memcpy(out, p.data(), p.size());
}

// EVP_DecodeBlock counts padding as output bytes, so the trailing '=' are counted and taken off.
// For example, "QQ==" gives n = 3 and pad = 2, which leaves one byte. A decode error returns an
// empty vector, which then fails any comparison with a picture.
Bytes from_base64(const std::string& text) {
    Bytes out(text.size());
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const uint8_t*>(text.data()),
                                  (int)text.size());
    if (n < 0) return {};
    size_t pad = 0;
    while (pad < text.size() && text[text.size() - 1 - pad] == '=') pad++;
    out.resize((size_t)n - pad);
    return out;
}

// Decodes one binary stream frame with the display's block size into a buffer that can hold at
// most 16384 bytes, then trims it to the length that screen_rle_decode returns.
Bytes decode_frame(const std::string& payload, size_t block) {
    Bytes out(16384);
    out.resize(screen_rle_decode(reinterpret_cast<const uint8_t*>(payload.data()), payload.size(),
                                 block, out.data(), out.size()));
    return out;
}

// Remote keys as the input service would receive them.
struct KeyRecord {
    InputKey key;
    // Both press and release are true for a single toggle from the POST route. The socket route
    // records a press and a release as separate records.
    bool press;
    bool release;
    bool operator==(const KeyRecord& o) const {
        return key == o.key && press == o.press && release == o.release;
    }
};
// Guards g_keys: the sink runs on the server thread while the test thread reads. g_keys outlives
// each test, so the fixture clears it.
std::mutex g_keys_mu;
std::vector<KeyRecord> g_keys;

void record_key(InputKey key, bool press, bool release) {
    std::lock_guard<std::mutex> lock(g_keys_mu);
    g_keys.push_back({key, press, release});
}

// Returns a copy taken under the lock, so callers can compare it while new keys arrive.
std::vector<KeyRecord> keys() {
    std::lock_guard<std::mutex> lock(g_keys_mu);
    return g_keys;
}

class ApiStream : public ::testing::Test {
protected:
    // The body runs after `fx` is built, so the hooks are swapped in once the fixture exists.
    // Clearing g_keys drops records left by an earlier test.
    ApiStream() {
        http_api_screen_set_frame_source(test_frames);
        http_api_input_set_key_sink(record_key);
        std::lock_guard<std::mutex> lock(g_keys_mu);
        g_keys.clear();
    }
    // Stops the server before taking the hooks away, so no server thread calls a hook while it is
    // being reset. Setting the heartbeat back to 0 keeps the 300 ms of the heartbeat test out of
    // later tests.
    ~ApiStream() override {
        fx.stop();
        http_api_screen_set_frame_source(nullptr);
        http_api_input_set_key_sink(nullptr);
        http_api_stream_set_heartbeat_ms(0);
    }
    // Each call opens its own loopback connection. A failed connect or send yields a default
    // HttpReply, so the caller's status check fails instead of hanging.
    HttpReply call(const std::string& req) {
        auto client = fx.loopback_client();
        if (!client->ok() || !client->send(req)) return HttpReply{};
        return client->read_reply();
    }
    // Uses EXPECT rather than ASSERT, so the client is returned even after a failed handshake. The
    // refusal tests pass a different status.
    std::unique_ptr<TestClient> stream_client(int expect_status = 101) {
        auto client = fx.loopback_client();
        EXPECT_EQ(client->ws_handshake("/api/screen/ws").status, expect_status);
        return client;
    }
    // Runs on the server thread through fx.run, so the handler lists are read without racing the
    // server. It finds the "/api" handler that has a context, then that group's "screen/ws" row,
    // and reads the stats from its context. If nothing is found, the stats stay zeroed.
    HttpApiStreamStats stats() {
        HttpApiStreamStats s = {};
        fx.run([&] {
            for (auto* it = web_server_get()->handlers.head; it != nullptr; it = it->next) {
                if (strcmp(it->handler->uri, "/api") != 0 || it->context == nullptr) continue;
                auto* api = static_cast<ApiRootCtx*>(it->context);
                for (auto* row = api->handlers.head; row != nullptr; row = row->next) {
                    if (strcmp(row->handler->uri, "screen/ws") == 0) {
                        s = http_api_stream_get_stats(row->context);
                    }
                }
            }
        });
        return s;
    }
    WebServerFixture fx;
};

// The next text frame, skipping frames of pictures.
std::string next_text(TestClient* client) {
    // Opcode 1 is text and 2 is binary, and a negative opcode means the read failed. The sentinel
    // strings make a failed comparison show why no text arrived.
    for (int i = 0; i < 100; i++) {
        auto [op, payload] = client->ws_read();
        if (op == 1) return payload;
        if (op < 0) return "<none>";
    }
    return "<no text>";
}

// True when one of the next binary frames decodes to `picture`.
bool receives_picture(TestClient* client, const Bytes& picture, size_t block) {
    // Text frames and binary frames holding other pictures are skipped for up to 50 reads. This
    // allows frames captured before a display switch.
    for (int i = 0; i < 50; i++) {
        auto [op, payload] = client->ws_read();
        if (op < 0) return false;
        if (op == 2 && decode_frame(payload, block) == picture) return true;
    }
    return false;
}

// The snapshot body is base64 followed by CRLF. The front display is sent raw and the back display
// packed. Bad queries include a leading zero, an empty value, a missing parameter and a non-digit.
TEST_F(ApiStream, SnapshotOfEitherDisplay) {
    HttpReply r = call("GET /api/screen?display=0 HTTP/1.1\r\n\r\n");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "image/bmp");
    ASSERT_EQ(r.body.substr(r.body.size() - 2), "\r\n");
    EXPECT_EQ(from_base64(r.body.substr(0, r.body.size() - 2)), front_picture());
    r = call("GET /api/screen?display=1 HTTP/1.1\r\n\r\n");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(from_base64(r.body.substr(0, r.body.size() - 2)), back_packed());
    for (const char* bad : {"display=2", "display=", "display=01", "", "display=x"}) {
        r = call(std::string("GET /api/screen?") + bad + " HTTP/1.1\r\n\r\n");
        EXPECT_EQ(r.status, 400) << bad;
        EXPECT_EQ(r.body, "{\"error\":\"Wrong display\"}\n") << bad;
    }
}

// Each choice has its own reply: a first choice starts streaming, the same display again is
// ignored, and another display switches. Wrong values (out of range, a string, non-JSON, missing
// key) get a reply and keep the client on its current display, as the stats show.
TEST_F(ApiStream, DisplayChoiceRepliesAndFrames) {
    auto client = stream_client();
    ASSERT_TRUE(client->ws_send(1, "{\"display\":1}"));
    EXPECT_EQ(next_text(client.get()), "Start streaming...");
    EXPECT_TRUE(receives_picture(client.get(), back_packed(), SCREEN_BACK_BLOCK));
    ASSERT_TRUE(client->ws_send(1, "{\"display\":1}"));
    EXPECT_EQ(next_text(client.get()), "Same screen ignore");
    ASSERT_TRUE(client->ws_send(1, "{\"display\":0}"));
    EXPECT_EQ(next_text(client.get()), "Change screen");
    EXPECT_TRUE(receives_picture(client.get(), front_picture(), SCREEN_FRONT_BLOCK));
    for (const char* bad : {"{\"display\":2}", "{\"display\":\"0\"}", "not json", "{}"}) {
        ASSERT_TRUE(client->ws_send(1, bad));
        EXPECT_EQ(next_text(client.get()), "Wrong display value") << bad;
    }
    const HttpApiStreamStats s = stats();
    EXPECT_EQ(s.front_clients, 1);
    EXPECT_EQ(s.back_clients, 0);
    EXPECT_EQ(s.mode, ApiStreamingModeSingleScreen);
}

// One back client and three front clients make dual mode. Four is the limit, so a fifth client is
// refused at the handshake with 400.
TEST_F(ApiStream, FourClientsAtMostAndModes) {
    std::vector<std::unique_ptr<TestClient>> clients;
    for (int i = 0; i < 4; i++) {
        clients.push_back(stream_client());
        ASSERT_TRUE(clients.back()->ws_send(1, i == 0 ? "{\"display\":1}" : "{\"display\":0}"));
        EXPECT_EQ(next_text(clients.back().get()), "Start streaming...");
    }
    HttpApiStreamStats s = stats();
    EXPECT_EQ(s.clients, 4u);
    EXPECT_EQ(s.mode, ApiStreamingModeDualScreen);
    EXPECT_TRUE(s.capturing);
    // In dual mode both pictures reach their own clients.
    EXPECT_TRUE(receives_picture(clients[0].get(), back_packed(), SCREEN_BACK_BLOCK));
    EXPECT_TRUE(receives_picture(clients[1].get(), front_picture(), SCREEN_FRONT_BLOCK));

    auto fifth = fx.loopback_client();
    const HttpReply refused = fifth->ws_handshake("/api/screen/ws");
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.body, "{\"error\":\"Exceed max clients count\"}\n");

    // The back client leaves: single mode on the front; a new client is accepted.
    clients[0]->abort();
    // The server notices the abort asynchronously, so the count is polled rather than read once.
    ASSERT_TRUE(eventually_true([&] { return stats().clients == 3; }));
    s = stats();
    EXPECT_EQ(s.mode, ApiStreamingModeSingleScreen);
    EXPECT_EQ(s.back_clients, 0);
    EXPECT_EQ(s.front_clients, 3);
    // The new client sends no display choice but still counts toward the four.
    clients[0] = stream_client();
    EXPECT_EQ(stats().clients, 4u);

    // The last one out stops the capture thread.
    for (auto& c : clients) c->abort();
    ASSERT_TRUE(eventually_true([&] { return stats().clients == 0; }));
    EXPECT_FALSE(stats().capturing);
}

TEST_F(ApiStream, HeartbeatKeepsAnsweringClientsAndDropsSilentOnes) {
    // With a 300 ms heartbeat, the silent client gets pings it never answers with opcode 10, so
    // the server closes it.
    http_api_stream_set_heartbeat_ms(300);
    // A client that never answers is closed after at most two rounds.
    auto silent = stream_client();
    EXPECT_TRUE(silent->closed_by_peer());
    ASSERT_TRUE(eventually_true([&] { return stats().clients == 0; }));
    auto answering = stream_client();
    ASSERT_TRUE(answering->ws_send(1, "{\"display\":0}"));
    // The answering client gets pings, answers each, and still gets frames afterwards.
    int pings = 0;
    // Opcode 9 is ping, and each one is answered with a pong (10) that echoes its payload. Up to
    // 500 reads are allowed while frames arrive between pings.
    for (int i = 0; i < 500 && pings < 4; i++) {
        auto [op, payload] = answering->ws_read();
        ASSERT_GE(op, 0);
        if (op == 9) {
            pings++;
            ASSERT_TRUE(answering->ws_send(10, payload));
        }
    }
    EXPECT_EQ(pings, 4);
    EXPECT_TRUE(receives_picture(answering.get(), front_picture(), SCREEN_FRONT_BLOCK));
    EXPECT_EQ(stats().clients, 1u);
}

// Clients come and go while the capture thread wakes them: it only ever names connections by
// id, so a client freed by the server thread is never touched (run under TSan and ASan).
TEST_F(ApiStream, ClientsComeAndGoWhileCapturing) {
    // Eight rounds of four clients, alternating front and back, so the capture thread starts and
    // stops repeatedly. `captures` must have grown by the end.
    for (int round = 0; round < 8; round++) {
        std::vector<std::unique_ptr<TestClient>> clients;
        for (int i = 0; i < 4; i++) {
            clients.push_back(stream_client());
            ASSERT_TRUE(clients.back()->ws_send(1, i % 2 ? "{\"display\":1}" : "{\"display\":0}"));
        }
        EXPECT_TRUE(receives_picture(clients[0].get(), front_picture(), SCREEN_FRONT_BLOCK));
        EXPECT_TRUE(receives_picture(clients[1].get(), back_packed(), SCREEN_BACK_BLOCK));
        for (auto& c : clients) c->abort();
        ASSERT_TRUE(eventually_true([&] { return stats().clients == 0; }));
    }
    const HttpApiStreamStats s = stats();
    EXPECT_FALSE(s.capturing);
    EXPECT_GT(s.captures, 0u);
}

// The names map as the table shows: "s" gives Start, "up" gives the service's Down and "down"
// gives its Up. The key field of rejected rows is not used. Only exact names are accepted
// ("settingsx" fails), and GET gives 405.
TEST_F(ApiStream, PostToggleKeys) {
    struct Case {
        const char* target;
        int status;
        bool recorded;
        InputKey key;
    };
    const Case cases[] = {
        {"/api/input?key=s", 200, true, InputKeyStart},
        {"/api/input?key=up", 200, true, InputKeyDown},
        {"/api/input?key=down", 200, true, InputKeyUp},
        {"/api/input?key=settings", 200, true, InputKeySettings},
        {"/api/input?key=x", 400, false, InputKeyUp},
        {"/api/input?key=", 400, false, InputKeyUp},
        {"/api/input", 400, false, InputKeyUp},
        {"/api/input?key=settingsx", 400, false, InputKeyUp},
    };
    for (const Case& c : cases) {
        // Counts before and after each request, so each row must add exactly one record or none.
        const size_t before = keys().size();
        const HttpReply r = call(std::string("POST ") + c.target + " HTTP/1.1\r\n\r\n");
        EXPECT_EQ(r.status, c.status) << c.target;
        const std::vector<KeyRecord> after = keys();
        ASSERT_EQ(after.size(), before + (c.recorded ? 1 : 0)) << c.target;
        if (c.recorded) {
            EXPECT_TRUE((after.back() == KeyRecord{c.key, true, true})) << c.target;
        }
    }
    const HttpReply r = call("GET /api/input?key=ok HTTP/1.1\r\n\r\n");
    EXPECT_EQ(r.status, 405);
    EXPECT_EQ(r.body, "{\"error\":\"Method Not Allowed\"}\n");
}

TEST_F(ApiStream, EachInputSocketReleasesOnlyItsOwnKeys) {
    auto a = fx.loopback_client();
    auto b = fx.loopback_client();
    ASSERT_EQ(a->ws_handshake("/api/input").status, 101);
    ASSERT_EQ(b->ws_handshake("/api/input").status, 101);
    // Only ok and start add records here (one press each), which makes two. "back":2 and the
    // unknown "nothing" add none.
    ASSERT_TRUE(a->ws_send(1, "{\"ok\":1,\"back\":2,\"nothing\":1}"));
    ASSERT_TRUE(b->ws_send(1, "{\"start\":1}"));
    ASSERT_TRUE(eventually_true([] { return keys().size() == 2; }));
    // Held keys are not pressed again; a release of a key not held does nothing.
    ASSERT_TRUE(a->ws_send(1, "{\"ok\":1,\"start\":0}"));
    ASSERT_TRUE(b->ws_send(1, "{\"up\":1}"));
    // Only b's up adds a record (the service's Down, pressed). a's ok is already held and a never
    // held start.
    ASSERT_TRUE(eventually_true([] { return keys().size() == 3; }));
    a->abort();
    // Closing a releases the Ok it still holds, which makes the fourth record. b's keys are
    // untouched.
    ASSERT_TRUE(eventually_true([] { return keys().size() == 4; }));
    ASSERT_TRUE(b->ws_send(1, "{\"start\":0}"));
    ASSERT_TRUE(eventually_true([] { return keys().size() == 5; }));
    const std::vector<KeyRecord> expected = {
        {InputKeyOk, true, false}, {InputKeyStart, true, false}, {InputKeyDown, true, false},
        {InputKeyOk, false, true}, {InputKeyStart, false, true},
    };
    std::vector<KeyRecord> got = keys();
    // The two sockets' messages may interleave; compare each socket's own order.
    auto only = [](const std::vector<KeyRecord>& v, std::initializer_list<InputKey> ks) {
        std::vector<KeyRecord> out;
        for (const KeyRecord& k : v) {
            for (InputKey key : ks) {
                if (k.key == key) out.push_back(k);
            }
        }
        return out;
    };
    EXPECT_EQ(only(got, {InputKeyOk}), only(expected, {InputKeyOk}));
    EXPECT_EQ(only(got, {InputKeyStart, InputKeyDown}),
              only(expected, {InputKeyStart, InputKeyDown}));
    // A frame that is not JSON closes the socket; b still holds Up (the service's Down).
    ASSERT_TRUE(b->ws_send(1, "not json"));
    EXPECT_TRUE(b->closed_by_peer());
    // Closing b releases the Down it still holds, which makes the sixth record.
    ASSERT_TRUE(eventually_true([] { return keys().size() == 6; }));
    EXPECT_TRUE((keys().back() == KeyRecord{InputKeyDown, false, true}));
}

}  // namespace
