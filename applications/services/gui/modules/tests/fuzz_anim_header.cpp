// libFuzzer entry for the .anim header check: the first 28 bytes are the header, the next 8 (if
// present) the file size that the check compares with. No input may crash, and an accepted
// header must describe a file of exactly that size.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "applications/services/gui/modules/anim_file.h"
#include "mirt/core/check.h"
#include "mirt/core/log.h"

namespace {
void quiet(const uint8_t*, size_t, void*) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet_installed = mirt_log_add_handler(MirtLogHandler{quiet, nullptr});
    (void)quiet_installed;
    if (size < ANIM_FILE_HEADER_SIZE) return 0;
    AnimFileHeader h = anim_file_header_parse(data);
    uint64_t file_size = size - ANIM_FILE_HEADER_SIZE;
    if (size >= ANIM_FILE_HEADER_SIZE + 8) memcpy(&file_size, data + ANIM_FILE_HEADER_SIZE, 8);
    size_t frame_size = 0;
    if (anim_file_header_check(h, file_size, &frame_size)) {
        mirt_check(frame_size > 0 && frame_size <= ANIM_FILE_MAX_FRAME_BYTES);
        mirt_check(anim_file_frame_offset(frame_size, h.frame_count) == file_size);
        mirt_check(h.fps <= ANIM_FILE_MAX_FPS);
    }
    return 0;
}
