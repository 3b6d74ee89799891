/*
 * Builds and checks the link's fixed-size frames; parse_frame checks the length before recomputing
 * the CRC that make_frame stored.
 */
#include "coprocessor/coprocessor_frame.h"

#include <cstring>

namespace coprocessor {

// Works bit by bit, most significant bit first, starting from 0 with no final XOR, so an empty
// input gives 0.
uint16_t crc16(const uint8_t* data, size_t size) {
    uint16_t crc = 0;
    for (size_t i = 0; i < size; i++) {
        for (int bit = 7; bit >= 0; bit--) {
            const bool top = (crc & 0x8000) != 0;
            const bool in = ((data[i] >> bit) & 1) != 0;
            crc = (uint16_t)(crc << 1);
            if (top != in) crc ^= 0x0007;
        }
    }
    return crc;
}

// Longer payloads are cut to 1019 bytes without notice, so header plus payload always ends at byte
// 1022, where the little-endian CRC goes.
Frame make_frame(uint8_t channel, const uint8_t* data, size_t size) {
    Frame frame{};
    if (size > kPayloadMax) size = kPayloadMax;
    frame[0] = channel;
    frame[1] = (uint8_t)(size & 0xFF);
    frame[2] = (uint8_t)(size >> 8);
    if (size > 0) memcpy(&frame[3], data, size);
    const uint16_t check = crc16(frame.data(), 3 + size);
    frame[1022] = (uint8_t)(check & 0xFF);
    frame[1023] = (uint8_t)(check >> 8);
    return frame;
}

// Checking the size first keeps the CRC range inside the frame; the payload pointer points into
// `frame` itself.
bool parse_frame(const Frame& frame, uint8_t* channel, const uint8_t** payload, size_t* size) {
    const size_t used = (size_t)frame[1] | ((size_t)frame[2] << 8);
    if (used > kPayloadMax) return false;
    const uint16_t check = (uint16_t)(frame[1022] | (frame[1023] << 8));
    if (crc16(frame.data(), 3 + used) != check) return false;
    *channel = frame[0];
    *payload = &frame[3];
    *size = used;
    return true;
}

}  // namespace coprocessor
