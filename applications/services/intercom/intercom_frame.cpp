/*
 * Computes and checks the CRC that guards each frame: fill copies the payload and stores
 * intercom_frame_compute_check's CRC over the header and used payload, and is_valid recomputes and
 * compares it. Payload bytes past data_size are outside the CRC and may hold anything.
 */
#include "intercom_frame.h"

#include <cstring>

#include "mirt/core/check.h"

uint16_t intercom_crc16(const uint8_t* data, size_t size, uint16_t crc) {
    for (size_t i = 0; i < size; i++) {
        const uint16_t b = (uint8_t)(data[i] ^ (crc >> 8));
        // The polynomial's low part is x²+x+1, so the top byte times it (b, b<<1, b<<2) fits in 16
        // bits and needs no table or reduction step.
        crc = (uint16_t)((crc << 8) ^ b ^ (b << 1) ^ (b << 2));
    }
    return crc;
}

uint16_t intercom_frame_compute_check(const IntercomFrame* frame) {
    const uint16_t size = frame->data_size;
    mirt_check(size <= INTERCOM_FRAME_DATA_SIZE);
    return intercom_crc16(reinterpret_cast<const uint8_t*>(frame),
                          INTERCOM_FRAME_HEADER_SIZE + size);
}

bool intercom_frame_is_valid(const IntercomFrame* frame) {
    // Range test first: compute_check asserts on an oversized data_size, so a corrupt size must be
    // rejected before it gets there.
    if (frame->data_size > INTERCOM_FRAME_DATA_SIZE) return false;
    return frame->check == intercom_frame_compute_check(frame);
}

void intercom_frame_fill(IntercomFrame* frame, uint8_t channel_id, const void* data, size_t size) {
    mirt_check(size <= INTERCOM_FRAME_DATA_SIZE);
    mirt_check(data || size == 0);
    frame->channel_id = channel_id;
    frame->data_size = (uint16_t)size;
    if (size > 0) memcpy(frame->data, data, size);
    frame->check = intercom_frame_compute_check(frame);
}
