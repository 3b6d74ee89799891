// SNTP answers are checked before the clock is touched; the board's own time server answers in
// a form that passes; server addresses are read strictly.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "board/time_server.h"
#include "sntp/sntp_packet.h"

namespace {

// Any fixed value works, as long as the same nonce goes into the request and into the check.
const uint8_t kNonce[8] = {1, 2, 3, 4, 5, 6, 7, 8};
// This value is in microseconds since 1970. The check reports milliseconds, so the expected stamps
// below are 1765700000123.
constexpr int64_t kNowUs = 1765700000123456;  // 2025-12-14, .123456

// A correct answer from the board's time server, for the cases to break one rule each.
void good_answer(uint8_t answer[SNTP_PACKET_SIZE]) {
    uint8_t request[SNTP_PACKET_SIZE];
    sntp_packet_request(request, kNonce);
    // A fatal assertion inside this void helper ends only the helper, but the failure is still
    // recorded for the test.
    ASSERT_TRUE(time_server_answer(request, sizeof(request), kNowUs, answer));
}

TEST(SntpPacket, TheBoardTimeServersAnswerPasses) {
    uint8_t answer[SNTP_PACKET_SIZE];
    good_answer(answer);
    SntpAnswer parsed = {};
    // Both stamps equal kNowUs in milliseconds because the board server is given a single time for
    // receive and transmit.
    ASSERT_EQ(sntp_packet_check(answer, sizeof(answer), kNonce, &parsed), SntpAnswerOk);
    EXPECT_EQ(parsed.transmit_ms, 1765700000123u);
    EXPECT_EQ(parsed.receive_ms, 1765700000123u);
}

TEST(SntpPacket, BrokenAnswersAreRefused) {
    // Byte 0 packs leap (top two bits), version and mode (low three bits), so 0x24 is a version 4
    // server answer. Byte 1 is the stratum, byte 31 is the last byte of the origin, and bytes
    // 40-47 are the transmit time.
    struct Case {
        const char* name;
        size_t offset;  // byte to change
        uint8_t value;
        size_t size;
        SntpAnswerStatus expected;
    } cases[] = {
        {"client mode", 0, 0x23, 48, SntpAnswerBadMode},
        {"broadcast mode", 0, 0x25, 48, SntpAnswerBadMode},
        {"leap 3", 0, 0xE4, 48, SntpAnswerUnsynchronised},
        {"leap 1 is fine", 0, 0x64, 48, SntpAnswerOk},
        {"stratum 0", 1, 0, 48, SntpAnswerBadStratum},
        {"stratum 15 is fine", 1, 15, 48, SntpAnswerOk},
        {"stratum 16", 1, 16, 48, SntpAnswerBadStratum},
        {"origin", 31, 0x99, 48, SntpAnswerBadOrigin},
        {"short", 0, 0x24, 47, SntpAnswerShort},
    };
    // Each case starts from a fresh good answer and breaks one rule, either by changing a byte or
    // by passing a shorter size.
    for (const Case& c : cases) {
        uint8_t answer[SNTP_PACKET_SIZE];
        good_answer(answer);
        answer[c.offset] = c.value;
        SntpAnswer parsed = {};
        EXPECT_EQ(sntp_packet_check(answer, c.size, kNonce, &parsed), c.expected) << c.name;
    }
    uint8_t answer[SNTP_PACKET_SIZE];
    good_answer(answer);
    // An all-zero transmit timestamp is refused outright instead of being read as a time.
    memset(answer + 40, 0, 8);
    SntpAnswer parsed = {};
    EXPECT_EQ(sntp_packet_check(answer, sizeof(answer), kNonce, &parsed), SntpAnswerNoTransmitTime);
}

TEST(SntpPacket, TimesAfter2036ReadInTheNextEra) {
    uint8_t answer[SNTP_PACKET_SIZE];
    good_answer(answer);
    // 2040-01-01 00:00:00 UTC is 2208988800 + 2208988800 seconds since 1900: past 2^32.
    const uint64_t ntp = 2208988800ull + 2208988800ull - 0x100000000ull;
    // Writes the 32-bit seconds big-endian into bytes 40-43. Zeroing the fraction makes the result
    // whole milliseconds.
    for (int i = 0; i < 4; i++) answer[40 + i] = (uint8_t)(ntp >> (24 - 8 * i));
    memset(answer + 44, 0, 4);
    SntpAnswer parsed = {};
    ASSERT_EQ(sntp_packet_check(answer, sizeof(answer), kNonce, &parsed), SntpAnswerOk);
    EXPECT_EQ(parsed.transmit_ms, 2208988800000ull);
}

TEST(SntpPacket, TheTimeServerIgnoresWhatIsNotAClientRequest) {
    uint8_t request[SNTP_PACKET_SIZE];
    sntp_packet_request(request, kNonce);
    uint8_t answer[SNTP_PACKET_SIZE];
    // 47 bytes is one short of a full packet.
    EXPECT_FALSE(time_server_answer(request, 47, kNowUs, answer));
    request[0] = 0x24;  // a server answer sent back at it
    EXPECT_FALSE(time_server_answer(request, sizeof(request), kNowUs, answer));
}

TEST(SntpServerAddress, OnlyUdpAddressesWithAHostAndAValidPort) {
    struct Case {
        const char* address;
        bool ok;
        const char* host;
        uint16_t port;
    } cases[] = {
        {"udp://pool.ntp.org:123", true, "pool.ntp.org", 123},
        {"udp://time.lab", true, "time.lab", 123},
        {"udp://10.0.0.1:1234", true, "10.0.0.1", 1234},
        {"http://pool.ntp.org:123", false, "", 0},
        {"udp://:123", false, "", 0},
        {"udp://host:", false, "", 0},
        {"udp://host:70000", false, "", 0},
        {"udp://host:12x", false, "", 0},
        {"pool.ntp.org", false, "", 0},
    };
    // The host and port are compared only for addresses the parser accepts.
    for (const Case& c : cases) {
        char host[64] = {};
        uint16_t port = 0;
        EXPECT_EQ(sntp_parse_server_address(c.address, host, sizeof(host), &port), c.ok)
            << c.address;
        if (c.ok) {
            EXPECT_STREQ(host, c.host) << c.address;
            EXPECT_EQ(port, c.port) << c.address;
        }
    }
    char small[4];
    uint16_t port = 0;
    // "longname" needs 9 bytes with its terminator but the buffer holds 4, so the parse fails
    // instead of truncating.
    EXPECT_FALSE(sntp_parse_server_address("udp://longname:123", small, sizeof(small), &port));
}

}  // namespace
