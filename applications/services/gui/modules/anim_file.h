// The frame animation file (.anim): a 28-byte header of seven little-endian uint32 values
// (magic 105, format version 0, fps at most 100, bytes per pixel 3 (RGB888: blue, green, red) or
// 1 (L8), width, height, frame count), then the frames back to back, uncompressed, rows top to
// bottom. The file is exactly header + frames long.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t ANIM_FILE_HEADER_SIZE = 28;
constexpr uint32_t ANIM_FILE_MAGIC = 105;
constexpr uint32_t ANIM_FILE_FORMAT_VERSION = 0;
constexpr uint32_t ANIM_FILE_MAX_FPS = 100;
// Largest accepted frame: one frame is held in the heap while playing (the back display's full
// frame is 12800 bytes).
constexpr uint64_t ANIM_FILE_MAX_FRAME_BYTES = 256 * 1024;
// Largest accepted side in pixels (the toolkit's image limit).
constexpr uint32_t ANIM_FILE_MAX_SIDE = 4096;
// Files are seeked with 32-bit offsets (FAT volumes).
constexpr uint64_t ANIM_FILE_MAX_FILE_BYTES = UINT32_MAX;
constexpr const char* ANIM_FILE_TAG = "AnimImage";

struct AnimFileHeader {
    uint32_t magic;
    uint32_t format_version;
    uint32_t fps;
    uint32_t bytes_per_pixel;
    uint32_t width;
    uint32_t height;
    uint32_t frame_count;
};

// Decodes the header bytes (no checks).
AnimFileHeader anim_file_header_parse(const uint8_t bytes[ANIM_FILE_HEADER_SIZE]);

// Checks a header against the file's size. On success stores the size of one frame in bytes
// and returns true; otherwise logs the reason (error level, tag "AnimImage") followed by
// "Corrupt or invalid file" and returns false. Zero width, height or frame count, sides above
// ANIM_FILE_MAX_SIDE, frames above ANIM_FILE_MAX_FRAME_BYTES and sizes whose product overflows or
// passes ANIM_FILE_MAX_FILE_BYTES are refused.
bool anim_file_header_check(const AnimFileHeader& header, uint64_t file_size, size_t* frame_size);

// Byte offset of a frame in a file whose header passed the check.
uint64_t anim_file_frame_offset(size_t frame_size, uint32_t index);

// The timer period for a frame rate: 1000 / fps ms, integer division; fps 0 gives 0 (every pass).
uint32_t anim_file_period_ms(uint32_t fps);
