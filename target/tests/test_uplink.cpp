// The uplink's hosts map: entries and their errors, and where names and packets lead.
#include <gtest/gtest.h>

#include <string>

#include "board/uplink.h"

namespace {

TEST(Uplink, EntriesAreReadStrictly) {
    struct Case {
        const char* text;
        bool ok;
        uint32_t peer;
        uint16_t port;
    } cases[] = {
        {"pool.ntp.org=127.0.0.1:12345", true, 0x7F000001u, 12345},
        {"Broker.Example 127.0.0.2", true, 0x7F000002u, 0},
        {"pool.ntp.org=8.8.8.8:123", false, 0, 0},
        {"pool.ntp.org", false, 0, 0},
        {"=127.0.0.1", false, 0, 0},
        {"bad_name=127.0.0.1", false, 0, 0},
        {"x=127.0.0.1:0", false, 0, 0},
        {"x=127.0.0.1:65536", false, 0, 0},
        {"x=localhost", false, 0, 0},
    };
    for (const Case& c : cases) {
        UplinkEntry entry{};
        std::string error;
        EXPECT_EQ(uplink_parse_entry(c.text, &entry, &error), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(entry.peer_address, c.peer) << c.text;
            EXPECT_EQ(entry.peer_port, c.port) << c.text;
        } else {
            EXPECT_FALSE(error.empty()) << c.text;
        }
    }
    UplinkEntry entry{};
    std::string error;
    ASSERT_TRUE(uplink_parse_entry("Broker.Example=127.0.0.1", &entry, &error));
    // Names are stored in lower case, so lookups do not depend on the case the entry was written
    // in.
    EXPECT_EQ(entry.name, "broker.example");
}

TEST(Uplink, TheTimeServersNameLeadsToTheBoardsServer) {
    std::string error;
    ASSERT_TRUE(uplink_init(4242, &error)) << error;
    uint32_t address = 0;
    ASSERT_TRUE(uplink_resolve("POOL.ntp.org", &address));
    EXPECT_EQ(address >> 8, 0xCB0071u);  // 203.0.113.x
    uint32_t peer = 0;
    uint16_t port = 0;
    ASSERT_TRUE(uplink_route(address, 123, &peer, &port));
    EXPECT_EQ(peer, 0x7F000001u);
    EXPECT_EQ(port, 4242);
    // An unknown name does not resolve, and an address with no entry does not route.
    EXPECT_FALSE(uplink_resolve("unknown.example", &address));
    EXPECT_FALSE(uplink_route(0x08080808u, 123, &peer, &port));
}

}  // namespace
