/*
 * Pure conversions for screen frames: 4-bit packing of the back display's grey bytes, and a
 * block-wise run-length codec. The encoder walks the frame one block at a time. It uses run_length
 * both to emit repeat records for runs of three or more identical blocks and to decide where a
 * literal record must end. The decoder replays the records and checks every length against both
 * its input and its output.
 */
#include "applications/services/web_server/http_api/http_api_screen_codec.h"

#include <cstring>

#include "mirt/core/check.h"

namespace {

// Blocks equal to the block at `index`, counting it, up to `limit`.
size_t run_length(const uint8_t* data, size_t blocks, size_t block, size_t index, size_t limit) {
    size_t n = 1;
    const uint8_t* first = data + index * block;
    // Stops at the end of the data, at `limit`, or at the first block that differs.
    while (index + n < blocks && n < limit &&
           memcmp(first, data + (index + n) * block, block) == 0) {
        n++;
    }
    return n;
}

// Worth a repeat record: three or more identical blocks.
constexpr size_t kMinRepeat = 3;

}  // namespace

void screen_pack_4bit(const uint8_t* source, size_t source_len, uint8_t* out) {
    mirt_check(source != nullptr && out != nullptr && source_len % 2 == 0);
    for (size_t i = 0; i < source_len / 2; i++) {
        // Example: grey bytes 0x12, 0xAB pack to 0xA1. In-place use works because out[i] is
        // written only after source[2i] and source[2i+1] were read, and both lie at or after index
        // i.
        out[i] = (uint8_t)((source[2 * i + 1] & 0xF0) | (source[2 * i] >> 4));
    }
}

void screen_unpack_4bit(const uint8_t* packed, size_t packed_len, uint8_t* out) {
    mirt_check(packed != nullptr && out != nullptr);
    for (size_t i = 0; i < packed_len; i++) {
        out[2 * i] = (uint8_t)(packed[i] << 4);
        out[2 * i + 1] = (uint8_t)(packed[i] & 0xF0);
    }
}

size_t screen_rle_encode(const uint8_t* data, size_t len, size_t block, uint8_t* out,
                         size_t capacity) {
    mirt_check(data != nullptr && out != nullptr && block > 0 && len % block == 0);
    const size_t blocks = len / block;
    size_t pos = 0;
    size_t i = 0;
    while (i < blocks) {
        const size_t run = run_length(data, blocks, block, i, SCREEN_RLE_MAX_RUN);
        if (run >= kMinRepeat) {
            // The >= test means any successful encoding is strictly shorter than capacity. Runs
            // are capped at 127, so the count never sets the 0x80 literal bit.
            if (pos + 1 + block >= capacity) return 0;
            out[pos++] = (uint8_t)run;
            memcpy(out + pos, data + i * block, block);
            pos += block;
            i += run;
            continue;
        }
        // Literal: gather blocks until a repeat would start or the record is full.
        size_t n = 0;
        while (i + n < blocks && n < SCREEN_RLE_MAX_RUN &&
               (n == 0 || run_length(data, blocks, block, i + n, kMinRepeat) < kMinRepeat)) {
            n++;
        }
        if (pos + 1 + n * block >= capacity) return 0;
        out[pos++] = (uint8_t)(SCREEN_RLE_LITERAL | n);
        memcpy(out + pos, data + i * block, n * block);
        pos += n * block;
        i += n;
    }
    return pos;
}

size_t screen_rle_decode(const uint8_t* data, size_t len, size_t block, uint8_t* out,
                         size_t capacity) {
    mirt_check(data != nullptr && out != nullptr && block > 0);
    size_t pos = 0;
    size_t i = 0;
    while (i < len) {
        const uint8_t control = data[i++];
        const size_t n = control & 0x7F;
        // Rejects the control bytes 0x00 and 0x80, which would add nothing to the output.
        if (n == 0) return 0;
        if (control & SCREEN_RLE_LITERAL) {
            // The checks are written as differences so nothing can wrap: i ≤ len and pos ≤
            // capacity hold after every record.
            if (len - i < n * block || capacity - pos < n * block) return 0;
            memcpy(out + pos, data + i, n * block);
            i += n * block;
            pos += n * block;
        } else {
            if (len - i < block || capacity - pos < n * block) return 0;
            // A repeat record carries one block, which is copied n times.
            for (size_t k = 0; k < n; k++) memcpy(out + pos + k * block, data + i, block);
            i += block;
            pos += n * block;
        }
    }
    return pos;
}
