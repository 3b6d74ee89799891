#include "sntp_packet.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr uint64_t kNtpToUnixSeconds = 2208988800ull;

uint32_t be32(const uint8_t* p) {
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

// NTP timestamps roll over in 2036: seconds with the top bit clear belong to the next era.
uint64_t unix_ms(const uint8_t* timestamp) {
    uint64_t seconds = be32(timestamp);
    if (!(seconds & 0x80000000u)) seconds += 0x100000000ull;
    const uint64_t fraction = be32(timestamp + 4);
    // With seconds 2208988800 (top bit set) and fraction 0x80000000, the result is 0 * 1000 + 500
    // = 500 ms. Seconds 16 has the top bit clear, so it becomes 4294967312, a time past 2036.
    return (seconds - kNtpToUnixSeconds) * 1000 + ((fraction * 1000) >> 32);
}

}  // namespace

void sntp_packet_request(uint8_t packet[SNTP_PACKET_SIZE], const uint8_t nonce[8]) {
    memset(packet, 0, SNTP_PACKET_SIZE);
    packet[0] = (0 << 6) | (4 << 3) | 3;  // no leap warning, version 4, client
    memcpy(packet + 40, nonce, 8);
}

SntpAnswerStatus sntp_packet_check(const uint8_t* data, size_t size, const uint8_t nonce[8],
                                   SntpAnswer* answer) {
    // The checks run in this order and the first failure is returned; answer is written only on
    // SntpAnswerOk.
    if (size < SNTP_PACKET_SIZE) return SntpAnswerShort;
    if ((data[0] & 0x07) != 4) return SntpAnswerBadMode;
    if ((data[0] >> 6) == 3) return SntpAnswerUnsynchronised;
    if (data[1] < 1 || data[1] > 15) return SntpAnswerBadStratum;
    if (memcmp(data + 24, nonce, 8) != 0) return SntpAnswerBadOrigin;
    static const uint8_t zero[8] = {};
    if (memcmp(data + 40, zero, 8) == 0) return SntpAnswerNoTransmitTime;
    answer->receive_ms = unix_ms(data + 32);
    answer->transmit_ms = unix_ms(data + 40);
    return SntpAnswerOk;
}

const char* sntp_answer_status_text(SntpAnswerStatus status) {
    switch (status) {
        case SntpAnswerOk:
            return "ok";
        case SntpAnswerShort:
            return "short answer";
        case SntpAnswerBadMode:
            return "not a server answer";
        case SntpAnswerUnsynchronised:
            return "server not synchronised";
        case SntpAnswerBadStratum:
            return "bad stratum";
        case SntpAnswerBadOrigin:
            return "answer to another request";
        case SntpAnswerNoTransmitTime:
            return "no transmit time";
    }
    return "unknown";
}

bool sntp_parse_server_address(const char* address, char* host, size_t host_size, uint16_t* port) {
    constexpr const char* kScheme = "udp://";
    if (strncmp(address, kScheme, strlen(kScheme)) != 0) return false;
    const char* start = address + strlen(kScheme);
    const char* colon = strchr(start, ':');
    const size_t length = colon ? (size_t)(colon - start) : strlen(start);
    if (length == 0 || length >= host_size || memchr(start, '/', length)) return false;
    memcpy(host, start, length);
    host[length] = '\0';
    *port = SNTP_PORT;
    if (colon) {
        char* end = nullptr;
        const unsigned long value = strtoul(colon + 1, &end, 10);
        if (colon[1] == '\0' || (*end != '\0' && *end != '/') || value == 0 || value > 65535)
            return false;
        *port = (uint16_t)value;
    }
    return true;
}
