// The storage and assets groups as clients see them: every route with valid and invalid
// requests, uploads that keep the old file until the new one is complete, listings of any size
// (the card's names cannot hold quotes; escaping itself is tested with the codec), and deletes that
// never reach beyond one app's folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>

#include "applications/services/storage/tests/storage_fixture.h"
#include "applications/services/web_server/tests/web_server_fixture.h"

namespace {

namespace fs = std::filesystem;

// Exact body of every refused request here, trailing newline included.
const char kBadRequest[] = "{\"error\":\"Bad Request\"}\n";
const char kOk[] = "{\"result\":\"OK\"}\n";

// Builds an HTTP/1.1 request with a Host header; only POST gets a Content-Length matching the
// body, and none when the caller passes its own Transfer-Encoding, so chunked uploads can be
// produced. Other methods send any body with no length.
std::string request(const std::string& method, const std::string& target,
                    const std::string& body = "", const std::string& headers = "") {
    std::string r = method + " " + target + " HTTP/1.1\r\nHost: dravik\r\n" + headers;
    if (method == "POST" && headers.find("Transfer-Encoding") == std::string::npos) {
        r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    return r + "\r\n" + body;
}

// Deterministic filler: byte i is 'a' + (i * 7) % 26, so it starts "ahov" and repeats every 26
// bytes, since 7 and 26 share no factor; equal lengths give equal strings.
std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++) s[i] = (char)('a' + (i * 7) % 26);
    return s;
}

class ApiStorage : public ::testing::Test {
protected:
    // Loopback clients pass the access check in every mode.
    HttpReply call(const std::string& req) {
        // Each call opens a fresh connection; a failed connect or send yields a default HttpReply,
        // which fails any status check.
        auto client = fx.loopback_client();
        if (!client->ok() || !client->send(req)) return HttpReply{};
        return client->read_reply();
    }
    // Host path on the fixture's card directory for the name that requests address as /ext/name.
    std::string ext(const std::string& name) { return fx.storage().ext_dir() + "/" + name; }
    WebServerFixture fx;
};

TEST_F(ApiStorage, RoutesWithValidAndInvalidRequests) {
    write_host_file(ext("docs/a.txt"), "hello");
    fs::create_directories(ext("docs/sub"));
    struct Case {
        std::string method;
        std::string target;
        int status;
        std::string body;  // exact body, or empty to skip
    };
    // Cases run in order and share the card: the first mkdir of docs/new succeeds and its repeat
    // is refused because the folder exists, the remove deletes it and its repeat finds nothing.
    // Missing paths, folders read as files or files listed as folders, other roots, "..", a
    // 64-character name, the card root itself, POST to read and PUT to mkdir are all refused.
    const Case cases[] = {
        {"GET", "/api/storage/read?path=/ext/docs/a.txt", 200, "hello"},
        {"GET", "/api/storage/read?path=/ext/docs/missing", 400, kBadRequest},
        {"GET", "/api/storage/read?path=/ext/docs", 400, kBadRequest},
        {"GET", "/api/storage/read", 400, kBadRequest},
        {"GET", "/api/storage/read?path=/int/x", 400, kBadRequest},
        {"GET", "/api/storage/read?path=/ext/../etc/passwd", 400, kBadRequest},
        {"GET", "/api/storage/list?path=/int/x", 400, kBadRequest},
        {"GET", "/api/storage/list?path=/ext/nothing", 400, kBadRequest},
        {"GET", "/api/storage/list?path=/ext/docs/a.txt", 400, kBadRequest},
        {"GET", "/api/storage/list?path=/ext/" + std::string(64, 'x'), 400, kBadRequest},
        {"POST", "/api/storage/mkdir?path=/ext/docs/new", 200, kOk},
        {"POST", "/api/storage/mkdir?path=/ext/docs/new", 400, kBadRequest},
        {"POST", "/api/storage/mkdir?path=/ext/none/deeper", 400, kBadRequest},
        {"POST", "/api/storage/mkdir?path=/bkp/x", 400, kBadRequest},
        {"DELETE", "/api/storage/remove?path=/ext/docs/new", 200, kOk},
        {"DELETE", "/api/storage/remove?path=/ext/docs/new", 400, kBadRequest},
        {"DELETE", "/api/storage/remove?path=/ext", 400, kBadRequest},
        {"DELETE", "/api/storage/remove?path=/ext/", 400, kBadRequest},
        {"DELETE", "/api/storage/remove", 400, kBadRequest},
        {"POST", "/api/storage/write?path=/ext", 400, kBadRequest},
        {"POST", "/api/storage/write", 400, kBadRequest},
        {"POST", "/api/storage/read?path=/ext/docs/a.txt", 400, kBadRequest},
        {"PUT", "/api/storage/mkdir?path=/ext/docs/x", 400, kBadRequest},
    };
    for (const Case& c : cases) {
        const HttpReply r = call(request(c.method, c.target));
        EXPECT_EQ(r.status, c.status) << c.method << " " << c.target;
        if (!c.body.empty()) {
            EXPECT_EQ(r.body, c.body) << c.method << " " << c.target;
        }
    }
    // The card's root and everything on it survived the removal attempts.
    EXPECT_TRUE(fs::exists(ext("docs/a.txt")));
    // docs/new was created and removed within the cases, so it must be gone.
    EXPECT_FALSE(fs::exists(ext("docs/new")));
}

TEST_F(ApiStorage, ReadIsAnAttachmentInOctets) {
    // 70000 bytes of pattern, compared whole, so the reply is checked byte for byte and not only
    // by length.
    write_host_file(ext("pics/logo.png"), pattern(70000));
    const HttpReply r = call(request("GET", "/api/storage/read?path=/ext/pics/logo.png"));
    ASSERT_EQ(r.status, 200);
    EXPECT_TRUE(r.body == pattern(70000));
    EXPECT_EQ(r.header("Content-Type"), "application/octet-stream");
    // The attachment name is the last segment of the requested path.
    EXPECT_EQ(r.header("Content-Disposition"), "attachment; filename=\"logo.png\"");
    EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "*");
}

TEST_F(ApiStorage, ListingsEscapeNamesAndStreamAnySize) {
    // Names with an apostrophe, braces and printf-style sequences must appear in the listing
    // verbatim.
    write_host_file(ext("list/it's {x}.txt"), "12345");
    write_host_file(ext("list/%s%n.bin"), "");
    fs::create_directories(ext("list/folder"));
    HttpReply r = call(request("GET", "/api/storage/list?path=/ext/list/"));
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_NE(r.body.find("{\"type\":\"file\",\"name\":\"it's {x}.txt\",\"size\":5}"),
              std::string::npos)
        << r.body;
    EXPECT_NE(r.body.find("{\"type\":\"file\",\"name\":\"%s%n.bin\",\"size\":0}"),
              std::string::npos);
    // Folders carry no size field.
    EXPECT_NE(r.body.find("{\"type\":\"dir\",\"name\":\"folder\"}"), std::string::npos);
    EXPECT_EQ(r.body.substr(0, 9), "{\"list\":[");
    EXPECT_EQ(r.body.substr(r.body.size() - 3), "]}\n");

    // More entries than fit the send backlog at once: every one arrives, each exactly once.
    const int count = 600;
    for (int i = 0; i < count; i++) {
        write_host_file(ext("many/entry_with_a_long_name_" + std::to_string(i) + ".dat"), "x");
    }
    r = call(request("GET", "/api/storage/list?path=/ext/many"));
    ASSERT_EQ(r.status, 200);
    const std::regex entry(
        "\\{\"type\":\"file\",\"name\":\"entry_with_a_long_name_\\d+\\.dat\","
        "\"size\":1\\}");
    EXPECT_EQ(std::distance(std::sregex_iterator(r.body.begin(), r.body.end(), entry),
                            std::sregex_iterator()),
              count);
    // Spot checks of the first, a middle and the last index.
    for (int i : {0, 299, 599}) {
        EXPECT_NE(r.body.find("_name_" + std::to_string(i) + ".dat"), std::string::npos) << i;
    }
}

TEST_F(ApiStorage, ListingsOfOneFolderAtOnce) {
    for (int i = 0; i < 400; i++) {
        write_host_file(ext("same/a_rather_long_file_name_" + std::to_string(i)), "x");
    }
    // A client that asks and does not read yet; a second listing of the folder still completes.
    auto slow = fx.loopback_client();
    // The slow client's request is sent but its reply is left unread while the quick listing runs.
    ASSERT_TRUE(slow->send(request("GET", "/api/storage/list?path=/ext/same")));
    const HttpReply quick = call(request("GET", "/api/storage/list?path=/ext/same"));
    EXPECT_EQ(quick.status, 200);
    const HttpReply late = slow->read_reply();
    EXPECT_EQ(late.status, 200);
    // Both listings of the same folder return identical bodies.
    EXPECT_EQ(late.body, quick.body);
    // 401 braces: one for the outer object plus one per file, since none of these names contains a
    // brace.
    EXPECT_EQ(std::count(quick.body.begin(), quick.body.end(), '{'), 401);
}

TEST_F(ApiStorage, StatusAddsUp) {
    const HttpReply r = call(request("GET", "/api/storage/status"));
    ASSERT_EQ(r.status, 200);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(
        r.body, m,
        std::regex("\\{\"used_bytes\":(\\d+),\"free_bytes\":(\\d+),\"total_bytes\":(\\d+)\\}\n")))
        << r.body;
    // used and free must sum to total.
    EXPECT_EQ(std::stoull(m[1]) + std::stoull(m[2]), std::stoull(m[3]));
    EXPECT_GT(std::stoull(m[3]), 0u);
}

TEST_F(ApiStorage, UploadsReplaceOnlyWhenComplete) {
    // A new file, then a replacement; bytes beyond the announced length are dropped.
    EXPECT_EQ(call(request("POST", "/api/storage/write?path=/ext/up/a.bin", pattern(50000))).body,
              kOk);
    EXPECT_TRUE(harness_read_host_file(ext("up/a.bin")) == pattern(50000));
    // Sent raw without Host: Content-Length 3 with eight bytes after the header, so only "xyz" is
    // written.
    HttpReply r = call(
        "POST /api/storage/write?path=/ext/up/a.bin HTTP/1.1\r\n"
        "Content-Length: 3\r\n\r\nxyzEXTRA");
    EXPECT_EQ(r.body, kOk);
    EXPECT_EQ(harness_read_host_file(ext("up/a.bin")), "xyz");
    // Content-Length 0: an empty file at once.
    EXPECT_EQ(call(request("POST", "/api/storage/write?path=/ext/up/empty", "")).status, 200);
    EXPECT_EQ(fs::file_size(ext("up/empty")), 0u);

    // Clients that leave mid-body, two at once on one path: the old file stays as it was and
    // no temporary file is left.
    auto temp_files = [&] {
        int n = 0;
        for (const auto& e : fs::directory_iterator(ext("up"))) {
            n += e.path().filename().string().find("~upload") != std::string::npos;
        }
        return n;
    };
    {
        auto first = fx.loopback_client();
        auto second = fx.loopback_client();
        const std::string head =
            "POST /api/storage/write?path=/ext/up/a.bin HTTP/1.1\r\nContent-Length: 100000\r\n\r\n";
        // Each client announces 100000 bytes but sends fewer, so both uploads stay open.
        ASSERT_TRUE(first->send(head + pattern(30000)));
        ASSERT_TRUE(second->send(head + pattern(20000)));
        // Waits until each upload has its own temporary file before both clients disconnect.
        ASSERT_TRUE(eventually_true([&] { return temp_files() == 2; }));
        first->abort();
        second->abort();
    }
    EXPECT_TRUE(eventually_true([&] { return temp_files() == 0; }));
    // a.bin still holds the "xyz" of the last completed upload.
    EXPECT_EQ(harness_read_host_file(ext("up/a.bin")), "xyz");

    // A body without a length is refused before anything is touched.
    r = call(request("POST", "/api/storage/write?path=/ext/up/a.bin", "3\r\nabc\r\n0\r\n\r\n",
                     "Transfer-Encoding: chunked\r\n"));
    EXPECT_EQ(r.status, 411);
    EXPECT_EQ(r.body, "{\"error\":\"Length Required\"}\n");
    EXPECT_EQ(harness_read_host_file(ext("up/a.bin")), "xyz");
    // A POST with neither Content-Length nor Transfer-Encoding also gets 411, and b.bin is never
    // created.
    r = call("POST /api/storage/write?path=/ext/up/b.bin HTTP/1.1\r\nHost: d\r\n\r\n");
    EXPECT_EQ(r.status, 411);
    EXPECT_FALSE(fs::exists(ext("up/b.bin")));

    // A target that cannot be opened (its parent is a file).
    r = call(request("POST", "/api/storage/write?path=/ext/up/a.bin/x", "abc"));
    // Opening fails because a.bin is a regular file, giving 500 with its own message rather than
    // 400.
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, "{\"error\":\"Failed to open file for writing\"}\n");
}

TEST_F(ApiStorage, AssetsUploadAndDelete) {
    struct Case {
        std::string method;
        std::string target;
        int status;
        std::string body;
    };
    const std::string open_failed = "{\"error\":\"Failed to open file for writing\"}\n";
    // Every request carries the body "PIXELS". Bad app_id values and missing or 32-character file
    // names get 400, while a file naming ".." reaches the open and fails there with 500; a DELETE
    // needs an existing app folder, and GET on this route gives 404.
    const Case cases[] = {
        {"POST", "/api/assets/upload?app_id=canvas&file=logo.png", 200, kOk},
        {"POST", "/api/assets/upload?app_id=other&file=keep.wav", 200, kOk},
        {"POST", "/api/assets/upload?app_id=canvas&file=../x", 500, open_failed},
        {"POST", "/api/assets/upload?app_id=canvas&file=..", 500, open_failed},
        {"POST", "/api/assets/upload?app_id=canvas", 400, kBadRequest},
        {"POST", "/api/assets/upload?file=a.png", 400, kBadRequest},
        {"POST", "/api/assets/upload?app_id=&file=a.png", 400, kBadRequest},
        {"POST", "/api/assets/upload?app_id=..&file=a.png", 400, kBadRequest},
        {"POST", "/api/assets/upload?app_id=a%2Fb&file=a.png", 400, kBadRequest},
        {"POST", "/api/assets/upload?app_id=canvas&file=" + std::string(32, 'f'), 400, kBadRequest},
        {"DELETE", "/api/assets/upload", 400, kBadRequest},
        {"DELETE", "/api/assets/upload?app_id=", 400, kBadRequest},
        {"DELETE", "/api/assets/upload?app_id=..", 400, kBadRequest},
        {"DELETE", "/api/assets/upload?app_id=.", 400, kBadRequest},
        {"DELETE", "/api/assets/upload?app_id=%2e%2e%2fapps_assets", 400, kBadRequest},
        {"DELETE", "/api/assets/upload?app_id=nobody", 400, kBadRequest},
        {"GET", "/api/assets/upload?app_id=canvas", 404, ""},
    };
    for (const Case& c : cases) {
        const HttpReply r = call(request(c.method, c.target, "PIXELS"));
        EXPECT_EQ(r.status, c.status) << c.method << " " << c.target;
        if (!c.body.empty()) {
            EXPECT_EQ(r.body, c.body) << c.method << " " << c.target;
        }
    }
    EXPECT_EQ(harness_read_host_file(ext("assets/canvas/logo.png")), "PIXELS");
    EXPECT_FALSE(fs::exists(ext("assets/x")));
    EXPECT_FALSE(fs::exists(ext("x")));
    // The failed deletes left everything; a valid one takes exactly one app's folder.
    EXPECT_TRUE(fs::exists(ext("assets/other/keep.wav")));
    // Deletes the whole canvas folder, while the other app's folder stays.
    const HttpReply r = call(request("DELETE", "/api/assets/upload?app_id=canvas"));
    EXPECT_EQ(r.body, kOk);
    EXPECT_FALSE(fs::exists(ext("assets/canvas")));
    EXPECT_TRUE(fs::exists(ext("assets/other/keep.wav")));
}

}  // namespace
