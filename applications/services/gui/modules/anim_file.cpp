/*
 * Decodes and validates the .anim header and does the arithmetic that playback needs.
 * anim_file_header_parse only unpacks the seven little-endian words. anim_file_header_check then
 * refuses a bad magic, version, fps, pixel size or geometry, and accepts the header only when
 * header plus frames equals the file's size exactly; on success it returns the size of one frame.
 * anim_file_frame_offset and anim_file_period_ms turn that frame size and the fps into a seek
 * position and a timer period. Each refusal logs its own reason, then one common error line.
 */
#include "anim_file.h"

#include "mirt/core/log.h"

namespace {

uint32_t read_le32(const uint8_t* p) {
    // Byte 0 is the least significant, so the bytes 01 02 00 00 give 0x201 = 513.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool refuse() {
    MIRT_LOG_E(ANIM_FILE_TAG, "Corrupt or invalid file");
    return false;
}

void log_geometry(const AnimFileHeader& h) {
    // Values are printed as long so that the %ld format matches on targets where uint32_t is not
    // long.
    MIRT_LOG_E(ANIM_FILE_TAG, "Frames: %ld, BPP: %ld, Width: %ld, Height: %ld", long(h.frame_count),
               long(h.bytes_per_pixel), long(h.width), long(h.height));
}

}  // namespace

AnimFileHeader anim_file_header_parse(const uint8_t bytes[ANIM_FILE_HEADER_SIZE]) {
    AnimFileHeader h;
    h.magic = read_le32(bytes);
    h.format_version = read_le32(bytes + 4);
    h.fps = read_le32(bytes + 8);
    h.bytes_per_pixel = read_le32(bytes + 12);
    h.width = read_le32(bytes + 16);
    h.height = read_le32(bytes + 20);
    h.frame_count = read_le32(bytes + 24);
    return h;
}

bool anim_file_header_check(const AnimFileHeader& h, uint64_t file_size, size_t* frame_size) {
    if (h.magic != ANIM_FILE_MAGIC) {
        MIRT_LOG_E(ANIM_FILE_TAG, "Invalid magic num: %ld", long(h.magic));
        return refuse();
    }
    if (h.format_version != ANIM_FILE_FORMAT_VERSION) {
        MIRT_LOG_E(ANIM_FILE_TAG, "Invalid  format version: %ld", long(h.format_version));
        return refuse();
    }
    if (h.fps > ANIM_FILE_MAX_FPS) {
        MIRT_LOG_E(ANIM_FILE_TAG, "Unsupported fps: %ld. Must be less than %d", long(h.fps),
                   int(ANIM_FILE_MAX_FPS));
        return refuse();
    }
    // Only 3 (RGB888) and 1 (L8) are accepted; every other pixel size, including 0, is refused
    // here.
    if (h.bytes_per_pixel != 3 && h.bytes_per_pixel != 1) {
        MIRT_LOG_E(ANIM_FILE_TAG, "Unsupported bytes per pixel: %lu. Must be 3 (RGB888) or 1 (L8)",
                   static_cast<unsigned long>(h.bytes_per_pixel));
        return refuse();
    }
    uint64_t one_frame = 0;
    // Zero and oversized sides are refused before any multiplication, and each product is checked
    // for overflow; e.g. 64 × 48 × 3 = 9216 bytes per frame passes.
    if (h.width == 0 || h.height == 0 || h.frame_count == 0 || h.width > ANIM_FILE_MAX_SIDE ||
        h.height > ANIM_FILE_MAX_SIDE ||
        __builtin_mul_overflow(uint64_t(h.width), uint64_t(h.height), &one_frame) ||
        __builtin_mul_overflow(one_frame, uint64_t(h.bytes_per_pixel), &one_frame) ||
        one_frame > ANIM_FILE_MAX_FRAME_BYTES) {
        log_geometry(h);
        MIRT_LOG_E(ANIM_FILE_TAG, "Unsupported frame size or count");
        return refuse();
    }
    uint64_t frames = 0;
    uint64_t expected = 0;
    // E.g. 9216-byte frames × 10 frames + 28 header bytes = 92188, so the file must be exactly
    // 92188 bytes long; a single byte more or less is refused.
    bool overflow = __builtin_mul_overflow(one_frame, uint64_t(h.frame_count), &frames) ||
                    __builtin_add_overflow(frames, uint64_t(ANIM_FILE_HEADER_SIZE), &expected) ||
                    expected > ANIM_FILE_MAX_FILE_BYTES;
    if (overflow || expected != file_size) {
        log_geometry(h);
        MIRT_LOG_E(ANIM_FILE_TAG, "Incorrect file size: %zu. Expected size: %zu", size_t(file_size),
                   size_t(expected));
        return refuse();
    }
    *frame_size = size_t(one_frame);
    return true;
}

uint64_t anim_file_frame_offset(size_t frame_size, uint32_t index) {
    // E.g. frame 2 of 9216-byte frames starts at 28 + 2 × 9216 = 18460; for a checked file the
    // offset stays within UINT32_MAX.
    return ANIM_FILE_HEADER_SIZE + uint64_t(index) * frame_size;
}

uint32_t anim_file_period_ms(uint32_t fps) {
    // E.g. 30 fps gives 33 ms and 100 fps gives 10 ms; fps 0 returns 0 instead of dividing by
    // zero.
    return fps == 0 ? 0 : 1000 / fps;
}
