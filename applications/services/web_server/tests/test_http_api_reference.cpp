// The API reference (docs/api/openapi.yaml) against the route tables: every route the server
// answers is documented with its method, every documented path is a route, the pre-flight or a
// static file, and the copy that the device serves is the same document.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "applications/services/web_server/http_api/http_api.h"

namespace {

const std::string kRoot = WEB_SERVER_SOURCE_ROOT;

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Paths of the document with their methods: "  /path:" lines and the "    get:" lines below.
std::map<std::string, std::set<std::string>> document_paths(const std::string& text) {
    std::map<std::string, std::set<std::string>> paths;
    std::istringstream in(text);
    std::string line;
    bool in_paths = false;
    std::string current;
    const std::regex path_line("^  (/\\S*):\\s*$");
    const std::regex method_line("^    (get|post|put|delete|options|patch|head):\\s*$");
    std::smatch m;
    while (std::getline(in, line)) {
        if (line == "paths:") {
            in_paths = true;
            continue;
        }
        if (!in_paths) continue;
        if (!line.empty() && line[0] != ' ') break;
        if (std::regex_match(line, m, path_line)) {
            current = m[1];
            paths[current];
        } else if (!current.empty() && std::regex_match(line, m, method_line)) {
            std::string method = m[1];
            std::transform(method.begin(), method.end(), method.begin(), ::toupper);
            paths[current].insert(method);
        }
    }
    return paths;
}

typedef std::map<std::string, std::set<std::string>> Routes;

Routes server_routes() {
    Routes routes;
    http_api_for_each_route([](const char* path, const char* method,
                               void* arg) { (*static_cast<Routes*>(arg))[path].insert(method); },
                            &routes);
    return routes;
}

TEST(ApiReference, RoutesAndDocumentMatch) {
    const auto doc = document_paths(read_file(kRoot + "/docs/api/openapi.yaml"));
    const Routes routes = server_routes();
    ASSERT_FALSE(routes.empty());
    for (const auto& [path, methods] : routes) {
        auto it = doc.find(path);
        ASSERT_NE(it, doc.end()) << path << " is answered but not documented";
        EXPECT_FALSE(it->second.empty()) << path;
        for (const std::string& method : methods) {
            if (method == "*") continue;  // a group that takes any method: documented above
            EXPECT_TRUE(it->second.count(method)) << method << " " << path << " not documented";
        }
    }
    const std::string www = kRoot + "/assets/apps_assets/web_server/www";
    for (const auto& [path, methods] : doc) {
        if (routes.count(path)) {
            // Methods documented for a route with a fixed method are that method.
            const std::set<std::string>& served = routes.at(path);
            if (served.count("*")) continue;
            for (const std::string& method : methods) {
                EXPECT_TRUE(served.count(method)) << method << " " << path << " not served";
            }
            continue;
        }
        if (path == "/api/{any}") {
            EXPECT_EQ(methods, std::set<std::string>{"OPTIONS"});
            continue;
        }
        // Otherwise a static file of the site.
        const std::string file = www + (path == "/" ? "/index.html" : path);
        EXPECT_TRUE(std::filesystem::exists(file)) << path << " is documented but not served";
        EXPECT_EQ(methods, std::set<std::string>{"GET"}) << path;
    }
}

TEST(ApiReference, ServedCopyIsTheDocument) {
    EXPECT_EQ(read_file(kRoot + "/assets/apps_assets/web_server/www/openapi.yaml"),
              read_file(kRoot + "/docs/api/openapi.yaml"));
}

}  // namespace
