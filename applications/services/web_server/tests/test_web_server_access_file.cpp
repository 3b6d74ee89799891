// The stored access settings as the service reads them at start: a missing or mistyped
// "access_mode" reads as disabled and is healed in the file to 0; a right one is used and kept.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "applications/services/web_server/tests/web_server_fixture.h"

namespace {

std::string read_host(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// "access_mode" of the stored document, printed; "" when the file is no object or lacks it.
std::string stored_mode(const std::string& path) {
    cJSON* root = cJSON_Parse(read_host(path).c_str());
    std::string result;
    const cJSON* mode = cJSON_GetObjectItem(root, "access_mode");
    if (cJSON_IsObject(root) && mode) {
        char* text = cJSON_PrintUnformatted(mode);
        result = text;
        cJSON_free(text);
    }
    cJSON_Delete(root);
    return result;
}

TEST(WebServerAccessFile, StartHealsTheStoredMode) {
    const struct {
        const char* document;
        int wifi_status;          // of GET /api/version from a Wi-Fi client
        const char* stored_mode;  // afterwards
    } cases[] = {
        {"{\"access_key\":\"k3y4\"}", 403, "0"},
        {"{\"access_mode\":\"1\",\"access_key\":\"k3y4\"}", 403, "0"},
        {"{\"access_mode\":true,\"access_key\":\"k3y4\"}", 403, "0"},
        {"not json", 403, "0"},
        {"{\"access_mode\":1,\"access_key\":\"k3y4\"}", 200, "1"},
    };
    WebServerFixture fx;
    const std::string file = fx.data_path("access.json");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.document);
        fx.stop();
        write_host_file(file, c.document);
        fx.start();
        const HttpReply reply =
            fx.wifi_request("GET /api/version HTTP/1.1\r\nHost: dravik\r\n\r\n");
        EXPECT_EQ(reply.status, c.wifi_status);
        EXPECT_TRUE(eventually_true([&] { return stored_mode(file) == c.stored_mode; }))
            << read_host(file);
        // The stored key is kept as it was.
        EXPECT_EQ(read_host(file).find("k3y4") != std::string::npos,
                  std::string(c.document).find("k3y4") != std::string::npos);
    }
}

}  // namespace
