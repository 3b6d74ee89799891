// The link's wire format: one frame of exactly 1024 bytes, little-endian fields, no padding.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t INTERCOM_FRAME_SIZE = 1024;
constexpr size_t INTERCOM_FRAME_DATA_SIZE = 1019;
constexpr size_t INTERCOM_FRAME_HEADER_SIZE = 3;

#pragma pack(push, 1)
typedef struct {
    uint8_t channel_id;
    uint16_t data_size;  // 0..1019; 1020 or more makes the frame invalid
    uint8_t data[INTERCOM_FRAME_DATA_SIZE];
    uint16_t check;  // CRC-16 over the header and the used payload
} IntercomFrame;
#pragma pack(pop)

static_assert(sizeof(IntercomFrame) == INTERCOM_FRAME_SIZE, "frame layout");

// CRC-16, polynomial 0x0007, initial value 0, MSB first, no reflection, no final XOR.
uint16_t intercom_crc16(const uint8_t* data, size_t size, uint16_t crc = 0);
// The check value a frame must carry: over bytes 0 .. 2 + data_size (data_size must be valid).
uint16_t intercom_frame_compute_check(const IntercomFrame* frame);
// data_size in range and the check value matches.
bool intercom_frame_is_valid(const IntercomFrame* frame);
// Fills the header, `size` (<= 1019) payload bytes and the check value.
void intercom_frame_fill(IntercomFrame* frame, uint8_t channel_id, const void* data, size_t size);
