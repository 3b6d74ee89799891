// Builds .anim files in memory: a header and frames whose bytes encode the frame number.
#pragma once

#include <cstdint>
#include <string>

#include "gui/modules/anim_file.h"

struct AnimShape {
    uint32_t magic = ANIM_FILE_MAGIC;
    uint32_t format_version = 0;
    uint32_t fps = 10;
    uint32_t bytes_per_pixel = 3;
    uint32_t width = 4;
    uint32_t height = 2;
    uint32_t frame_count = 3;
};

inline void anim_put_le32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; i++) out.push_back(char((v >> (8 * i)) & 0xFF));
}

inline std::string anim_header_bytes(const AnimShape& s) {
    std::string out;
    for (uint32_t v :
         {s.magic, s.format_version, s.fps, s.bytes_per_pixel, s.width, s.height, s.frame_count})
        anim_put_le32(out, v);
    return out;
}

// Every byte of frame i is 0x80 + 4 i (frames 0 to 31), so a shown frame tells its number and
// is bright enough to see.
inline uint8_t anim_frame_byte(uint32_t index) {
    return uint8_t(0x80 + 4 * (index & 31));
}
inline int anim_frame_from_byte(uint8_t byte) {
    return (byte - 0x80) / 4;
}

inline std::string anim_file_bytes(const AnimShape& s) {
    std::string out = anim_header_bytes(s);
    size_t frame = size_t(s.width) * s.height * s.bytes_per_pixel;
    for (uint32_t i = 0; i < s.frame_count; i++) out.append(frame, char(anim_frame_byte(i)));
    return out;
}
