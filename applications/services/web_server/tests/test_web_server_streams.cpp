// Streamed uploads into a sink and into storage files, the cross-thread wake-up of a deferred
// reply, the storage-backed file system, and dispatch details of the route tree, on a server
// whose root table is made of test routes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "applications/services/web_server/http_fs.h"
#include "applications/services/web_server/http_reply.h"
#include "applications/services/web_server/http_upload.h"
#include "applications/services/web_server/tests/web_server_fixture.h"
#include "applications/services/web_server/web_server.h"
#include "mirt/core/memmgr.h"

namespace {

// --- A sink that records what it is given ------------------------------------------------------

struct SinkRecord {
    // mu guards every field, because the sink callbacks run on the server thread while the test
    // body reads the record from its own thread.
    std::mutex mu;
    std::string data;
    size_t pieces = 0;
    size_t largest_piece = 0;
    int closes = 0;
    // Once data reaches this size, sink_write takes only what fits. With fail_after 1000, data
    // holding 800 bytes and a 500-byte call, it appends 200 and returns 200.
    size_t fail_after = SIZE_MAX;  // writes beyond this many bytes fall short
};

// A single global, because the sink target reaches the callbacks only as a void* handed over by a
// route callback that has no test object; SetUp resets it before each test.
SinkRecord g_sink;

// Appends up to len bytes and returns how many it took. A return below len is what makes the
// upload end with a 500 in ShortWriteEndsTheUpload.
size_t sink_write(void* target, const void* data, size_t len) {
    auto* sink = static_cast<SinkRecord*>(target);
    std::lock_guard<std::mutex> lock(sink->mu);
    size_t take = len;
    // With data already at fail_after, take becomes 0. Because every append is clipped, data never
    // grows past fail_after.
    if (sink->data.size() + len > sink->fail_after) take = sink->fail_after - sink->data.size();
    sink->data.append(static_cast<const char*>(data), take);
    sink->pieces++;
    // This records the requested len rather than take, so it measures the slice size the server
    // hands over.
    sink->largest_piece = std::max(sink->largest_piece, len);
    return take;
}

// Counts closes; the tests expect exactly one per upload, whether it finished, fell short or was
// abandoned by the client.
void sink_close(void* target) {
    auto* sink = static_cast<SinkRecord*>(target);
    std::lock_guard<std::mutex> lock(sink->mu);
    sink->closes++;
}

// Upload rows do their work in on_headers; their on_request only reports the request as not
// handled.
bool not_handled(MirtString*, HttpConn*, HttpMessage*, void*) {
    return false;
}

// The completion callback for /sink/custom replies 201 with the route's own object built from arg,
// giving {"stored":"sink"}.
void custom_done(HttpConn* conn, void* arg) {
    http_api_reply_object(conn, 201, "\"stored\":\"%s\"", static_cast<const char*>(arg));
}

// Starts a streamed upload into g_sink. The sub path "custom" replaces the default OK reply with
// custom_done. The first option is the error text that the 500 reply carries when a write falls
// short.
bool sink_on_headers(MirtString* sub_path, HttpConn* conn, HttpMessage* msg, void*) {
    HttpUploadSink sink = {sink_write, sink_close, &g_sink, nullptr};
    HttpUploadOptions options = {"Failed to write file chunk", nullptr, nullptr};
    if (mirt_string_equal_str(sub_path, "custom")) {
        options.on_complete = custom_done;
        // The const_cast is needed because arg is a void*; custom_done only reads the string.
        options.arg = const_cast<char*>("sink");
    }
    http_upload_start(conn, msg, &sink, &options);
    return true;
}

// Maps /file/<rest> to /ext/up/<rest> in storage, which the test then reads back under the host's
// ext folder in up/.
bool file_on_headers(MirtString* sub_path, HttpConn* conn, HttpMessage* msg, void*) {
    MirtString* path = mirt_string_alloc_printf("/ext/up/%s", mirt_string_get_cstr(sub_path));
    HttpUploadOptions options = {"Failed to write file chunk", nullptr, nullptr};
    http_upload_to_file(conn, msg, mirt_string_get_cstr(path), &options);
    mirt_string_free(path);
    return true;
}

// --- A deferred reply answered through the wake-up ---------------------------------------------

std::atomic<unsigned long> g_deferred_id{0};
// Counts deferred_close calls, so the test can see the close ran once.
std::atomic<int> g_deferred_closed{0};

// Runs on the server thread when http_mgr_wakeup names this connection. It replies with the stored
// greeting, a space and the wake-up bytes, e.g. "deferred:" and "from afar" give "deferred: from
// afar". The %.*s is used because data is sized by length rather than terminated.
void deferred_wakeup(HttpConn* conn, const char* data, size_t length) {
    auto* greeting = static_cast<char*>(web_server_connection_context(conn)->context);
    http_reply(conn, 200, nullptr, "%s %.*s", greeting, (int)length, data);
}

// Frees the greeting duplicated in deferred_on_request and clears the pointer, so the context is
// not freed twice.
void deferred_close(HttpConn* conn) {
    ConnectionContext* cc = web_server_connection_context(conn);
    mirt_free(cc->context);
    cc->context = nullptr;
    g_deferred_closed++;
}

// Sends no reply. It returns handled after installing the wake-up and close callbacks and their
// context, then publishes the connection id so another thread can address it.
bool deferred_on_request(MirtString*, HttpConn* conn, HttpMessage*, void*) {
    ConnectionContext* cc = web_server_connection_context(conn);
    cc->on_wakeup = deferred_wakeup;
    cc->on_close = deferred_close;
    cc->context = mirt_strdup("deferred:");
    // The id is stored after the callbacks are set, so a nonzero id seen by the test means the
    // connection is ready for a wake-up.
    g_deferred_id = conn->id;
    return true;
}

// --- Dispatch order ------------------------------------------------------------------------------

bool say_first(MirtString* sub_path, HttpConn* conn, HttpMessage*, void*) {
    // Only the sub path "first" is claimed. Any other returns false, so dispatch moves on to the
    // next "/r" row.
    if (!mirt_string_equal_str(sub_path, "first")) return false;
    http_reply(conn, 200, nullptr, "first");
    return true;
}

// Replies with the row's context and the sub path in brackets, e.g. /r/other with context "second"
// gives "second[other]".
bool echo_sub_path(MirtString* sub_path, HttpConn* conn, HttpMessage*, void* context) {
    http_reply(conn, 200, nullptr, "%s[%s]", static_cast<const char*>(context),
               mirt_string_get_cstr(sub_path));
    return true;
}

// ctx_alloc for the second "/r" row; ctx_free releases what it returns.
void* ctx_second() {
    return mirt_strdup("second");
}

void ctx_free(void* context) {
    mirt_free(context);
}

// Row order matters here: the two "/r" rows are tried in turn, the second one matches its method
// through the glob "G?T", and the file row "/doc" comes before the catch-all directory row "/".
const HttpHandler TEST_ROOT[] = {
    // uri, method, type, path, mime types, extra headers, ctx_alloc, ctx_free, on_request,
    // on_headers
    {"/sink", "PUT", HttpHandlerCustom, nullptr, nullptr, nullptr, nullptr, nullptr, not_handled,
     sink_on_headers},
    {"/file/", "PUT", HttpHandlerCustom, nullptr, nullptr, nullptr, nullptr, nullptr, not_handled,
     file_on_headers},
    {"/defer", "GET", HttpHandlerCustom, nullptr, nullptr, nullptr, nullptr, nullptr,
     deferred_on_request, nullptr},
    {"/r", "GET", HttpHandlerCustom, nullptr, nullptr, nullptr, nullptr, nullptr, say_first,
     nullptr},
    {"/r", "G?T", HttpHandlerCustom, nullptr, nullptr, nullptr, ctx_second, ctx_free, echo_sub_path,
     nullptr},
    {"/doc", "GET", HttpHandlerFile, "/assets/www/doc.txt", "txt=text/x-doc", "X-Row: file\r\n",
     nullptr, nullptr, nullptr, nullptr},
    {"/", "*", HttpHandlerDir, "/assets/www/", nullptr, "X-Row: dir\r\n", nullptr, nullptr, nullptr,
     nullptr},
};

// Builds a PUT head with the given Content-Length and appends body. The length may differ from the
// body's size, to test what the server does with extra or missing bytes.
std::string put(const std::string& target, size_t length, const std::string& body) {
    return "PUT " + target + " HTTP/1.1\r\nHost: d\r\nContent-Length: " + std::to_string(length) +
           "\r\n\r\n" + body;
}

// Gives deterministic bytes, so a dropped or misplaced slice shows up when compared. The i / 977
// term shifts the 256-byte cycle of i * 31 every 977 bytes, so the pattern does not repeat with a
// short period.
std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++) s[i] = (char)(i * 31 + i / 977);
    return s;
}

class WebServerStreams : public ::testing::Test {
protected:
    // Resets the shared sink under its lock before each test.
    void SetUp() override {
        std::lock_guard<std::mutex> lock(g_sink.mu);
        g_sink.data.clear();
        g_sink.pieces = g_sink.largest_piece = 0;
        g_sink.closes = 0;
        g_sink.fail_after = SIZE_MAX;
    }
    SinkRecord& sink() { return g_sink; }
    // The server starts when the test object is constructed, before SetUp, with TEST_ROOT as its
    // root table, and it stops when the test object is destroyed.
    WebServerFixture fx{TEST_ROOT, sizeof(TEST_ROOT) / sizeof(TEST_ROOT[0])};
};

// A 1 MiB body is sent in 100000-byte slices after a head with no body. The sink must get it all
// in more than 8 pieces, none above 256 KiB, closed once, and the server must close the connection
// after its reply.
TEST_F(WebServerStreams, BodyArrivesInPiecesNeverWhole) {
    const std::string body = pattern(1 << 20);
    auto client = fx.wifi_client();
    ASSERT_TRUE(client->send(put("/sink", body.size(), "")));
    for (size_t off = 0; off < body.size(); off += 100000) {
        ASSERT_TRUE(client->send(body.substr(off, 100000)));
    }
    HttpReply r = client->read_reply();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "{\"result\":\"OK\"}\n");
    EXPECT_TRUE(client->closed_by_peer());
    std::lock_guard<std::mutex> lock(sink().mu);
    EXPECT_TRUE(sink().data == body);
    EXPECT_GT(sink().pieces, 8u);
    EXPECT_LE(sink().largest_piece, 256u * 1024);
    EXPECT_EQ(sink().closes, 1);
}

// Content-Length decides what is stored: 5 bytes of "hello world", nothing for 0, nothing when the
// header is absent, and a route's own reply for /sink/custom.
TEST_F(WebServerStreams, LengthRulesTheBody) {
    struct Case {
        const char* name;
        std::string request;
        int status;
        const char* stored;
        const char* reply;
    } cases[] = {
        {"extra bytes dropped", put("/sink", 5, "hello world"), 200, "hello",
         "{\"result\":\"OK\"}\n"},
        {"empty body", put("/sink", 0, ""), 200, "", "{\"result\":\"OK\"}\n"},
        {"no length", "PUT /sink HTTP/1.1\r\nHost: d\r\n\r\n", 200, "", "{\"result\":\"OK\"}\n"},
        {"route's own reply", put("/sink/custom", 3, "abc"), 201, "abc", "{\"stored\":\"sink\"}\n"},
    };
    // The cases share one fixture, so the sink is cleared before each of them.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        {
            std::lock_guard<std::mutex> lock(sink().mu);
            sink().data.clear();
            sink().closes = 0;
        }
        HttpReply r = fx.wifi_request(k.request);
        EXPECT_EQ(r.status, k.status);
        EXPECT_EQ(r.body, k.reply);
        std::lock_guard<std::mutex> lock(sink().mu);
        EXPECT_EQ(sink().data, k.stored);
        EXPECT_EQ(sink().closes, 1);
    }
}

// With fail_after 1000, Content-Length 5000 and 3000 bytes sent, the sink keeps 1000 bytes. The
// upload ends with a 500 carrying the options' error text, and the server closes even though 2000
// more bytes follow.
TEST_F(WebServerStreams, ShortWriteEndsTheUpload) {
    {
        std::lock_guard<std::mutex> lock(sink().mu);
        sink().fail_after = 1000;
    }
    auto client = fx.wifi_client();
    client->send(put("/sink", 5000, pattern(3000)));
    HttpReply r = client->read_reply();
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, "{\"error\":\"Failed to write file chunk\"}\n");
    client->send(pattern(2000));
    EXPECT_TRUE(client->closed_by_peer());
    std::lock_guard<std::mutex> lock(sink().mu);
    EXPECT_EQ(sink().data.size(), 1000u);
    EXPECT_EQ(sink().closes, 1);
}

// Only 500 of the 100000 declared bytes are sent. After the sink holds them, the client resets the
// connection, and the sink must still be closed once.
TEST_F(WebServerStreams, ClientLeavingMidBodyClosesTheSink) {
    auto client = fx.wifi_client();
    client->send(put("/sink", 100000, pattern(500)));
    ASSERT_TRUE(eventually_true([&] {
        std::lock_guard<std::mutex> lock(sink().mu);
        return sink().data.size() == 500;
    }));
    client->abort();
    EXPECT_TRUE(eventually_true([&] {
        std::lock_guard<std::mutex> lock(sink().mu);
        return sink().closes == 1;
    }));
}

// This is the host folder behind the storage path /ext/up/.
TEST_F(WebServerStreams, UploadToStorageFiles) {
    const std::string host = fx.storage().ext_dir() + "/up/";
    // A new file in a new folder, then replaced by a shorter one.
    EXPECT_EQ(fx.wifi_request(put("/file/a.bin", 40000, pattern(40000))).status, 200);
    EXPECT_TRUE(harness_read_host_file(host + "a.bin") == pattern(40000));
    // Rewriting with 3 bytes leaves just "xyz", so the file is truncated rather than overwritten
    // in place.
    EXPECT_EQ(fx.wifi_request(put("/file/a.bin", 3, "xyz")).status, 200);
    EXPECT_EQ(harness_read_host_file(host + "a.bin"), "xyz");
    // Content-Length 0 creates an empty file at once.
    EXPECT_EQ(fx.wifi_request(put("/file/empty", 0, "")).status, 200);
    EXPECT_TRUE(std::filesystem::exists(host + "empty"));
    EXPECT_EQ(std::filesystem::file_size(host + "empty"), 0u);
    // A parent that is a file: nothing can be opened there.
    HttpReply r = fx.wifi_request(put("/file/a.bin/x", 3, "abc"));
    // a.bin is a file, so a.bin/x cannot be opened. The error text comes from http_upload_to_file,
    // not from the options.
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, "{\"error\":\"Failed to open file for writing\"}\n");
}

// The request stays open until another thread calls http_mgr_wakeup with its connection id. When
// the client is dropped afterwards, on_close must run exactly once.
TEST_F(WebServerStreams, WakeupFromAnotherThreadAnswersADeferredRequest) {
    g_deferred_id = 0;
    g_deferred_closed = 0;
    auto client = fx.wifi_client();
    client->send("GET /defer HTTP/1.1\r\nHost: d\r\n\r\n");
    // Waits until the server thread has run deferred_on_request, so the id is valid.
    ASSERT_TRUE(eventually_true([] { return g_deferred_id.load() != 0; }));
    std::thread other([] {
        HttpMgr* mgr = web_srv_get_mgr();
        ASSERT_NE(mgr, nullptr);
        // This runs on a thread other than the server's and sends the 9 bytes of "from afar".
        EXPECT_TRUE(http_mgr_wakeup(mgr, g_deferred_id.load(), "from afar", 9));
    });
    other.join();
    HttpReply r = client->read_reply();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "deferred: from afar");
    // Destroying the client closes its socket, which should trigger deferred_close.
    client.reset();
    EXPECT_TRUE(eventually_true([] { return g_deferred_closed.load() == 1; }));
}

TEST_F(WebServerStreams, DispatchOrderGlobsAndRowTypes) {
    // The asset folder is served under /assets/www/, which the file row and the directory row both
    // point into.
    write_host_file(fx.asset_path("www/doc.txt"), "the doc");
    write_host_file(fx.asset_path("www/sub/index.html"), "sub index");
    struct Case {
        std::string request_line;
        int status;
        const char* body;
        const char* row_header;  // X-Row, or null
    } cases[] = {
        {"GET /r/first", 200, "first", nullptr},          // first row that says handled
        {"GET /r/other", 200, "second[other]", nullptr},  // falls to the next row, its context
        {"GET /rx", 200, "second[x]", nullptr},           // plain prefix, no slash to strip
        {"GET /r", 200, "second[]", nullptr},
        {"GET /doc", 200, "the doc", "file"},           // file row
        {"GET /doc/anything", 200, "the doc", "file"},  // a file row ignores the rest
        {"GET /sub/", 200, "sub index", "dir"},         // directory row, index.html
        {"GET /doc.txt", 200, "the doc", "file"},       // "/doc" is a prefix of it
        {"GET /missing", 404, nullptr, "dir"},
        {"POST /doc.txt", 200, "the doc", "dir"},  // the dir row takes any method
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.request_line);
        // Each request carries Content-Length 0, so its connection has a complete message even for
        // the POST.
        HttpReply r =
            fx.wifi_request(k.request_line + " HTTP/1.1\r\nHost: d\r\nContent-Length: 0\r\n\r\n");
        EXPECT_EQ(r.status, k.status);
        if (k.body) {
            EXPECT_EQ(r.body, k.body);
        }
        // X-Row comes from the extra headers of the row that answered. An empty value means the
        // header is absent, as it is for the custom rows.
        EXPECT_EQ(r.header("X-Row"), k.row_header ? k.row_header : "");
    }
    // The row's mime list "txt=text/x-doc" maps the file's extension to its Content-Type.
    EXPECT_EQ(fx.wifi_request("GET /doc HTTP/1.1\r\nHost: d\r\n\r\n").header("Content-Type"),
              "text/x-doc");
}

// The HttpFs calls are made inside fx.run, so they execute on the server thread.
TEST_F(WebServerStreams, StorageFileSystemOnTheServerThread) {
    write_host_file(fx.asset_path("www/f.txt"), "0123456789");
    std::filesystem::create_directories(fx.asset_path("www/d"));
    fx.run([] {
        const HttpFs* fs = http_fs_get();
        size_t size = 0;
        time_t mtime = 0;
        // st returns flag bits: READ|WRITE for a file, those plus DIR for a folder, and 0 when the
        // path is missing. Size and mtime are filled for the file, and null pointers are accepted.
        EXPECT_EQ(fs->st("/assets/www/f.txt", &size, &mtime), HTTP_FS_READ | HTTP_FS_WRITE);
        EXPECT_EQ(size, 10u);
        EXPECT_GT(mtime, 0);
        EXPECT_EQ(fs->st("/assets/www/d", nullptr, nullptr),
                  HTTP_FS_READ | HTTP_FS_WRITE | HTTP_FS_DIR);
        EXPECT_EQ(fs->st("/assets/www/none", nullptr, nullptr), 0);
        EXPECT_EQ(fs->op("/assets/www/d", HTTP_FS_OPEN_DIR), nullptr);
        EXPECT_EQ(fs->op("/assets/www/none", HTTP_FS_OPEN_READ), nullptr);
        void* fd = fs->op("/assets/www/f.txt", HTTP_FS_OPEN_READ);
        ASSERT_NE(fd, nullptr);
        char buf[16] = {};
        // Seeking to 4 and reading up to 16 bytes returns the 6 that are left. buf starts zeroed,
        // so EXPECT_STREQ sees a terminated string.
        EXPECT_EQ(fs->sk(fd, 4), 4u);
        EXPECT_EQ(fs->rd(fd, buf, sizeof(buf)), 6u);
        EXPECT_STREQ(buf, "456789");
        fs->cl(fd);
        // Writing appends, creating the file.
        for (const char* piece : {"ab", "cd"}) {
            void* w = fs->op("/data/new.txt", HTTP_FS_OPEN_WRITE);
            ASSERT_NE(w, nullptr);
            EXPECT_EQ(fs->wr(w, piece, 2), 2u);
            fs->cl(w);
        }
        EXPECT_TRUE(fs->mkd("/data/sub"));
        // mv reports false here, and the listing below still finds new.txt.
        EXPECT_FALSE(fs->mv("/data/new.txt", "/data/moved.txt"));
        std::string names;
        // The captureless lambda converts to a plain function pointer; it concatenates each name
        // into the std::string passed as ud.
        fs->ls(
            "/data", [](const char* name, void* ud) { *static_cast<std::string*>(ud) += name; },
            &names);
        EXPECT_NE(names.find("new.txt"), std::string::npos);
        EXPECT_NE(names.find("sub"), std::string::npos);
        // The first rm removes the folder; the second returns false because the folder is gone.
        EXPECT_TRUE(fs->rm("/data/sub"));
        EXPECT_FALSE(fs->rm("/data/sub"));
    });
    // The storage path /data corresponds to the host folder given by data_path.
    EXPECT_EQ(harness_read_host_file(fx.data_path("new.txt")), "abcd");
}

}  // namespace

namespace {

// A custom row with a null on_request makes http_handler_add end the process with code 3.
// EXPECT_EXIT runs it in a death-test child.
TEST(HttpHandlerTable, CustomRowWithoutRequestCallbackIsATableError) {
    static const HttpHandler bad = {"/x",    "*",     HttpHandlerCustom, nullptr, nullptr,
                                    nullptr, nullptr, nullptr,           nullptr, nullptr};
    HttpHandlersList list = {nullptr};
    EXPECT_EXIT(http_handler_add(&list, &bad), ::testing::ExitedWithCode(3), "");
}

}  // namespace
