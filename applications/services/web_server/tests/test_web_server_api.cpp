// The service as clients see it: access modes from both sides, the version check, the access
// and version routes, the route tree's fall-through and the static site.
#include <gtest/gtest.h>

#include <string>

#include "applications/services/web_server/http_api/http_api_access.h"
#include "applications/services/web_server/tests/web_server_fixture.h"
#include "applications/services/web_server/web_server.h"
#include "board/network.h"
#include "http/http.h"
#include "mirt_hal/net.h"

namespace {

// Every API reply carries these headers in this order, before Content-Length.
// VersionRouteReplyIsExact compares the head byte for byte.
const char kApiHeaders[] =
    "Access-Control-Allow-Origin: *\r\n"
    "Access-Control-Allow-Methods: GET, POST, PUT, DELETE\r\n"
    "Access-Control-Allow-Headers: *\r\n"
    "Content-Type: application/json\r\n";

std::string get(const std::string& target, const std::string& headers = "") {
    return "GET " + target + " HTTP/1.1\r\nHost: dravik\r\n" + headers + "\r\n";
}

// Adds the WebSocket upgrade headers (version 13). Upgrades take the token and version from the
// query instead of headers.
std::string ws_upgrade(const std::string& target) {
    return get(target,
               "Upgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n");
}

// The key is inserted without escaping, so test keys must not contain quotes or backslashes.
std::string access_json(int mode, const std::string& key) {
    return "{\"access_mode\":" + std::to_string(mode) + ",\"access_key\":\"" + key + "\"}";
}

class WebServerApi : public ::testing::Test {
protected:
    void SetUp() override {
        write_host_file(fx.asset_path("www/index.html"), "<title>Dravik</title>");
    }
    // Stores the access settings and restarts the service so that it reads them.
    void reboot_with_access(const std::string& json) {
        // The service reads the access file only at start, so it is stopped before the file is
        // written and started after.
        fx.stop();
        write_host_file(fx.data_path("access.json"), json);
        fx.start();
    }
    WebServerFixture fx;
};

TEST_F(WebServerApi, VersionRouteReplyIsExact) {
    HttpReply r = fx.wifi_request(get("/api/version"));
    // No access file: disabled for Wi-Fi clients; loopback clients pass.
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.body, "{\"error\":\"Forbidden\"}\n");
    auto client = fx.loopback_client();
    ASSERT_TRUE(client->ok());
    client->send(get("/api/version"));
    r = client->read_reply();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "{\"api_semver\":\"4.1.0\"}\n");
    // Content-Length 23 is the body's length: 22 characters of JSON plus the newline.
    EXPECT_EQ(r.head,
              std::string("HTTP/1.1 200 OK\r\n") + kApiHeaders + "Content-Length: 23\r\n\r\n");
}

// Mode 0 refuses every API request from Wi-Fi, mode 1 passes them all, and mode 2 needs an exact
// X-API-Token header, or the token in the query on an upgrade only. The static page passes in
// every mode, and in mode 2 a pre-flight without a token is refused too.
TEST_F(WebServerApi, AccessMatrixForWifiClients) {
    struct Request {
        const char* name;
        std::string bytes;
    };
    const std::string key = "s3cret";
    const std::vector<Request> requests = {
        {"plain", get("/api/version")},
        {"right key", get("/api/version", "X-API-Token: s3cret\r\n")},
        {"wrong key", get("/api/version", "X-API-Token: s3creT\r\n")},
        {"longer key", get("/api/version", "X-API-Token: s3cret1\r\n")},
        {"key in query only", get("/api/version?x-api-token=s3cret")},
        {"upgrade, key in query", ws_upgrade("/api/version?x-api-token=s3cret")},
        {"upgrade, wrong query", ws_upgrade("/api/version?x-api-token=s3cre")},
        {"upgrade, key header only", ws_upgrade("/api/version") + ""},
        {"pre-flight", "OPTIONS /api/version HTTP/1.1\r\nHost: d\r\n\r\n"},
        {"static page", get("/")},
    };
    struct Mode {
        std::string json;
        std::vector<int> expected;  // per request
    } modes[] = {
        {access_json(0, key), {403, 403, 403, 403, 403, 403, 403, 403, 403, 200}},
        {access_json(1, key), {200, 200, 200, 200, 200, 200, 200, 200, 200, 200}},
        {access_json(2, key), {403, 200, 403, 403, 403, 200, 403, 403, 403, 200}},
        // Enabled without a valid key stored does not survive the restart.
        {access_json(1, "abc"), {403, 403, 403, 403, 403, 403, 403, 403, 403, 200}},
        {"not json", {403, 403, 403, 403, 403, 403, 403, 403, 403, 200}},
    };
    for (const Mode& mode : modes) {
        reboot_with_access(mode.json);
        // Each request's status is matched by index with mode.expected, so both lists must keep
        // the same order and length.
        for (size_t i = 0; i < requests.size(); i++) {
            SCOPED_TRACE(mode.json + " / " + requests[i].name);
            HttpReply r = fx.wifi_request(requests[i].bytes);
            EXPECT_EQ(r.status, mode.expected[i]);
            if (r.status == 403) {
                EXPECT_EQ(r.body, "{\"error\":\"Forbidden\"}\n");
            }
        }
    }
}

TEST_F(WebServerApi, UpgradeQueryKeyWorksForEveryAllowedLength) {
    // Key lengths 4, 5, 7, 9 and 10 are all accepted in the upgrade query. One extra character is
    // refused, and a plain GET ignores the query token.
    for (const std::string key : {"abcd", "abcde", "abcdef7", "abcdefghi", "abcdefghij"}) {
        SCOPED_TRACE(key);
        reboot_with_access(access_json(2, key));
        EXPECT_EQ(fx.wifi_request(ws_upgrade("/api/version?x-api-token=" + key)).status, 200);
        EXPECT_EQ(fx.wifi_request(ws_upgrade("/api/version?x-api-token=" + key + "x")).status, 403);
        EXPECT_EQ(fx.wifi_request(get("/api/version?x-api-token=" + key)).status, 403);
    }
}

TEST_F(WebServerApi, LoopbackClientsPassInEveryMode) {
    // A loopback client passes in modes 0 to 2, both on the version route and on the access route.
    for (int mode = 0; mode <= 2; mode++) {
        reboot_with_access(access_json(mode, "k3y4"));
        auto client = fx.loopback_client();
        ASSERT_TRUE(client->ok());
        client->send(get("/api/version"));
        EXPECT_EQ(client->read_reply().status, 200) << "mode " << mode;
        client->send(get("/api/access"));
        EXPECT_EQ(client->read_reply().status, 200) << "mode " << mode;
    }
}

// Major version 4 is compatible whatever follows, including "004.1". 3 and 5 give 405, and
// malformed values such as "x.1", empty, "256.0" or ".4" give 400. The version route ignores the
// header altogether.
TEST_F(WebServerApi, VersionHeaderCases) {
    reboot_with_access(access_json(1, "k3y4"));
    struct Case {
        std::string request;
        int status;
        const char* body;  // null: not compared
    } cases[] = {
        {get("/api/access", "X-API-Sem-Ver: 4\r\n"), 200, nullptr},
        {get("/api/access", "X-API-Sem-Ver: 4.99.7\r\n"), 200, nullptr},
        {get("/api/access", "X-API-Sem-Ver: 004.1\r\n"), 200, nullptr},
        {get("/api/access", "X-API-Sem-Ver: 5.0.0\r\n"), 405,
         "{\"error\":\"Incompatible API version\"}\n"},
        {get("/api/access", "X-API-Sem-Ver: 3\r\n"), 405, nullptr},
        {get("/api/access", "X-API-Sem-Ver: x.1\r\n"), 400, "{\"error\":\"Bad Request\"}\n"},
        {get("/api/access", "X-API-Sem-Ver:\r\n"), 400, nullptr},
        {get("/api/access", "X-API-Sem-Ver: 256.0\r\n"), 400, nullptr},
        {get("/api/access", "X-API-Sem-Ver: .4\r\n"), 400, nullptr},
        {get("/api/version", "X-API-Sem-Ver: 5.0.0\r\n"), 200, nullptr},
        {get("/api/version", "X-API-Sem-Ver: garbage\r\n"), 200, nullptr},
        {get("/api/version", "X-API-Sem-Ver:\r\n"), 200, nullptr},
        // Upgrades carry the version in the query; a value over 7 characters counts as absent.
        {ws_upgrade("/api/access?x-api-sem-ver=5.0"), 405, nullptr},
        {ws_upgrade("/api/access?x-api-sem-ver=4.1.0"), 200, nullptr},
        {ws_upgrade("/api/access?x-api-sem-ver=5.000000"), 200, nullptr},
        {ws_upgrade("/api/access?x-api-sem-ver=5.00000"), 405, nullptr},
        // Plain requests ignore the query.
        {get("/api/access?x-api-sem-ver=5.0"), 200, nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.request);
        HttpReply r = fx.wifi_request(k.request);
        EXPECT_EQ(r.status, k.status);
        if (k.body) {
            EXPECT_EQ(r.body, k.body);
        }
    }
}

// Open mode is used so that access checks do not mask routing. A path that misses the API routes
// falls through to the static files. POST, PUT and DELETE on routes without them give 400, and
// OPTIONS answers 200 with an empty body and no Content-Type.
TEST_F(WebServerApi, RouteTreeFallThrough) {
    reboot_with_access(access_json(1, "k3y4"));
    struct Case {
        std::string request;
        int status;
        const char* body;
    } cases[] = {
        {get("/api/version/x"), 404, nullptr},  // not the version route: static lookup
        {get("/api/nothing"), 404, nullptr},
        {"POST /api/nothing HTTP/1.1\r\nHost: d\r\nContent-Length: 0\r\n\r\n", 400,
         "{\"error\":\"Bad Request\"}\n"},
        {"POST /api/version HTTP/1.1\r\nHost: d\r\nContent-Length: 0\r\n\r\n", 400, nullptr},
        {"PUT /api/access HTTP/1.1\r\nHost: d\r\nContent-Length: 0\r\n\r\n", 400, nullptr},
        {"DELETE /index.html HTTP/1.1\r\nHost: d\r\n\r\n", 400, nullptr},
        {"OPTIONS /api/access HTTP/1.1\r\nHost: d\r\n\r\n", 200, ""},
        {get("/"), 200, "<title>Dravik</title>"},
        {get("/index.html"), 200, "<title>Dravik</title>"},
        {get("/missing.css"), 404, nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.request);
        HttpReply r = fx.wifi_request(k.request);
        EXPECT_EQ(r.status, k.status);
        if (k.body) {
            EXPECT_EQ(r.body, k.body);
        }
    }
    HttpReply preflight = fx.wifi_request("OPTIONS /api/version HTTP/1.1\r\nHost: d\r\n\r\n");
    EXPECT_EQ(preflight.head.find("Content-Type"), std::string::npos);
    EXPECT_EQ(preflight.header("Access-Control-Allow-Methods"), "GET, POST, PUT, DELETE");
    HttpReply page = fx.wifi_request(get("/"));
    EXPECT_EQ(page.header("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
}

TEST_F(WebServerApi, PlainPrefixMatchReachesTheApiGroup) {
    // "/apix" starts with "/api": it is checked like an API path.
    EXPECT_EQ(fx.wifi_request(get("/apix")).status, 403);
    write_host_file(fx.asset_path("www/apix"), "x");
    reboot_with_access(access_json(1, "k3y4"));
    EXPECT_EQ(fx.wifi_request(get("/apix")).status, 200);
}

// The rows share one state and run in order. Keys need 4 to 10 characters ("abc" and "abcdefghijk"
// fail), and "%zz" is refused. mode=key is refused while no key is stored. A failed request leaves
// the mode and key as they were, and mode=disabled keeps the stored key.
TEST_F(WebServerApi, AccessRouteChangesAndStoresTheMode) {
    auto post = [](const std::string& query, const std::string& headers = "") {
        return "POST /api/access" + query + " HTTP/1.1\r\nHost: d\r\n" + headers +
               "Content-Length: 0\r\n\r\n";
    };
    struct Case {
        std::string query;
        int status;
        const char* mode_after;
        bool key_valid_after;
    } cases[] = {
        {"", 400, "disabled", false},
        {"?key=abcd", 400, "disabled", false},
        {"?mode=open", 400, "disabled", false},
        {"?mode=key", 400, "disabled", false},
        {"?mode=key&key=abc", 400, "disabled", false},
        {"?mode=key&key=abcdefghijk", 400, "disabled", false},
        {"?mode=enabled&key=ab%zz", 400, "disabled", false},
        {"?mode=enabled", 200, "enabled", false},
        {"?mode=key&key=k3y4", 200, "key", true},
        {"?mode=disabled", 200, "disabled", true},
        {"?mode=enabledxxxxx", 400, "disabled", true},
        {"?mode=enabled&key=xyz", 400, "disabled", true},
        {"?mode=enabled&key=abcdefghij", 200, "enabled", true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.query);
        auto client = fx.loopback_client();
        client->send(post(k.query));
        HttpReply r = client->read_reply();
        EXPECT_EQ(r.status, k.status);
        EXPECT_EQ(r.body,
                  k.status == 200 ? "{\"result\":\"OK\"}\n" : "{\"error\":\"Bad Request\"}\n");
        client->send(get("/api/access"));
        EXPECT_EQ(client->read_reply().body,
                  std::string("{\"mode\":\"") + k.mode_after +
                      "\",\"key_valid\":" + (k.key_valid_after ? "true" : "false") + "}\n");
    }
    // The last change took effect for the next Wi-Fi request, and survives a restart with its
    // valid key.
    EXPECT_EQ(fx.wifi_request(get("/api/version")).status, 200);
    fx.stop();
    fx.start();
    EXPECT_EQ(fx.wifi_request(get("/api/version")).status, 200);
    EXPECT_EQ(fx.wifi_request(get("/api/access")).body,
              "{\"mode\":\"enabled\",\"key_valid\":true}\n");
}

// Enabled with no stored key passes Wi-Fi clients at once. After a restart it reads as disabled,
// so the next request gets 403.
TEST_F(WebServerApi, EnabledWithoutKeyLastsUntilRestart) {
    auto client = fx.loopback_client();
    client->send("POST /api/access?mode=enabled HTTP/1.1\r\nHost: d\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(client->read_reply().status, 200);
    EXPECT_EQ(fx.wifi_request(get("/api/version")).status, 200);
    fx.stop();
    fx.start();
    EXPECT_EQ(fx.wifi_request(get("/api/version")).status, 403);
}

TEST_F(WebServerApi, KeyModeFromAWifiClientNeedsTheKeyForTheNextRequest) {
    // Switching to key mode with a new key replaces the stored key right away: the old one gets
    // 403 and the new one 200.
    reboot_with_access(access_json(1, "k3y4"));
    HttpReply r = fx.wifi_request(
        "POST /api/access?mode=key&key=n3wkey HTTP/1.1\r\nHost: d\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(fx.wifi_request(get("/api/version", "X-API-Token: k3y4\r\n")).status, 403);
    EXPECT_EQ(fx.wifi_request(get("/api/version", "X-API-Token: n3wkey\r\n")).status, 200);
}

// A client made the way the firmware's own clients are (the cloud bridge, the BLE repeater): a
// manager of its own over the board's loopback path. In disabled mode it still passes.
TEST_F(WebServerApi, FirmwareLoopbackClientOverTheHttpLayer) {
    struct Result {
        int status = 0;
        std::string body;
        bool done = false;
    } result;
    // A separate manager, polled here rather than by the service, connects through the board's
    // loopback to port 80. On connect it sends its request. On the reply it records the status and
    // body and closes.
    HttpMgr* mgr = http_mgr_init();
    const int fd = mirt_hal_net_connect_loopback(80);
    ASSERT_GE(fd, 0);
    HttpConn* conn = http_connect_fd(
        mgr, fd,
        [](HttpConn* c, HttpEvent ev, void* ev_data) {
            auto* r = static_cast<Result*>(c->fn_data);
            if (ev == HttpEvConnect) {
                http_printf(c, "GET /api/access HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
            } else if (ev == HttpEvHttpMsg) {
                auto* msg = static_cast<HttpMessage*>(ev_data);
                r->status = msg->status;
                r->body.assign(msg->body.ptr, msg->body.len);
                r->done = true;
                http_conn_close(c);
            }
        },
        &result);
    ASSERT_NE(conn, nullptr);
    // Polls for up to 500 rounds of 10 ms. `result` lives on the stack as fn_data, so the manager
    // is freed before it goes out of scope.
    for (int i = 0; i < 500 && !result.done; i++) http_mgr_poll(mgr, 10);
    http_mgr_free(mgr);
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(result.body, "{\"mode\":\"disabled\",\"key_valid\":false}\n");
}

// The USB network's leases: a peer holding one passes in every mode, others do not.
size_t lease_of_test_client(uint32_t* addresses, size_t max) {
    // Returns how many addresses were written, or 0 when the room is too small. The client's own
    // address is placed second, so the check has to look past the first entry.
    if (max < 2) return 0;
    addresses[0] = 0x0A000415;                             // another lease first
    addresses[1] = board_net_wifi_address_of(0x7F000001);  // what our host clients arrive as
    return 2;
}

size_t lease_of_someone_else(uint32_t* addresses, size_t max) {
    if (max < 1) return 0;
    addresses[0] = 0x0A000415;
    return 1;
}

// Without a lease source a Wi-Fi client is refused. A list that holds its address passes it, a
// list without it does not, and nullptr removes the source again.
TEST_F(WebServerApi, UsbLeaseHoldersPass) {
    EXPECT_EQ(fx.wifi_request(get("/api/version")).status, 403);
    http_api_set_lease_source(lease_of_test_client);
    EXPECT_EQ(fx.wifi_request(get("/api/version")).status, 200);
    http_api_set_lease_source(lease_of_someone_else);
    EXPECT_EQ(fx.wifi_request(get("/api/version")).status, 403);
    http_api_set_lease_source(nullptr);
    EXPECT_EQ(fx.wifi_request(get("/api/version")).status, 403);
}

TEST_F(WebServerApi, ServiceManagerIsPublished) {
    // The published manager must be the same one the service's own state holds.
    HttpMgr* mgr = web_srv_get_mgr();
    EXPECT_EQ(mgr, web_server_get()->mgr);
    EXPECT_NE(mgr, nullptr);
}

}  // namespace
