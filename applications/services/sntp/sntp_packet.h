// SNTP (RFC 4330) messages: the client's request and the checks an answer must pass before the
// clock may be touched.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t SNTP_PACKET_SIZE = 48;
constexpr uint16_t SNTP_PORT = 123;

typedef enum : uint8_t {
    SntpAnswerOk = 0,
    SntpAnswerShort,           // fewer than 48 bytes
    SntpAnswerBadMode,         // not a server answer (mode 4)
    SntpAnswerUnsynchronised,  // leap indicator 3: the server has no time
    SntpAnswerBadStratum,      // 0 (kiss-o'-death) or above 15
    SntpAnswerBadOrigin,       // not the answer to our request
    SntpAnswerNoTransmitTime,
} SntpAnswerStatus;

typedef struct {
    uint64_t receive_ms;  // server times, milliseconds since 1970
    uint64_t transmit_ms;
} SntpAnswer;

// A client request whose transmit field carries `nonce` (echoed as the answer's origin).
void sntp_packet_request(uint8_t packet[SNTP_PACKET_SIZE], const uint8_t nonce[8]);
SntpAnswerStatus sntp_packet_check(const uint8_t* data, size_t size, const uint8_t nonce[8],
                                   SntpAnswer* answer);
const char* sntp_answer_status_text(SntpAnswerStatus status);
// Host name and port of an "udp://host[:port]" address; false when it is not one.
bool sntp_parse_server_address(const char* address, char* host, size_t host_size, uint16_t* port);
