// The co-processor firmware's side of the link's frame format (1024 bytes: channel, size,
// payload, CRC-16 with polynomial 0x0007 over header and used payload).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace coprocessor {

constexpr size_t kFrameSize = 1024;
constexpr size_t kPayloadMax = 1019;
constexpr uint8_t kMetaChannel = 10;
constexpr uint8_t kChannelCount = 11;

using Frame = std::array<uint8_t, kFrameSize>;

uint16_t crc16(const uint8_t* data, size_t size);
Frame make_frame(uint8_t channel, const uint8_t* data, size_t size);
// True with channel, payload pointer and size when the frame is well-formed.
bool parse_frame(const Frame& frame, uint8_t* channel, const uint8_t** payload, size_t* size);

}  // namespace coprocessor
