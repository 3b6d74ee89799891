// The .anim header reader: good and bad headers with the exact log lines they produce.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "anim_fixture.h"
#include "gui/modules/anim_file.h"
#include "log_capture.h"

namespace {

// One row of the header table; a several-line log must match exactly and in order.
struct HeaderCase {
    const char* name;
    AnimShape shape;
    int64_t size_delta;            // added to the true file size
    std::vector<std::string> log;  // empty: accepted
};

// Default shape with one edit applied, so each row states only the field it breaks.
AnimShape with(void (*edit)(AnimShape&)) {
    AnimShape s;
    edit(s);
    return s;
}

// Default shape: 3 frames of 4 x 2 x 3 = 24 bytes, 28 + 72 = 100 bytes in all. The rows show the
// check order: magic, version, fps and bytes per pixel fail before the Frames line is logged,
// while size and dimension faults come after it. 100 is the highest fps accepted.
const HeaderCase HEADER_CASES[] = {
    {"rgb888", AnimShape{}, 0, {}},
    {"l8", with([](AnimShape& s) { s.bytes_per_pixel = 1; }), 0, {}},
    {"fps_0", with([](AnimShape& s) { s.fps = 0; }), 0, {}},
    {"fps_100", with([](AnimShape& s) { s.fps = 100; }), 0, {}},
    {"single_frame", with([](AnimShape& s) { s.frame_count = 1; }), 0, {}},
    {"bad_magic",
     with([](AnimShape& s) { s.magic = 104; }),
     0,
     {"Invalid magic num: 104", "Corrupt or invalid file"}},
    {"bad_version",
     with([](AnimShape& s) { s.format_version = 1; }),
     0,
     {"Invalid  format version: 1", "Corrupt or invalid file"}},
    {"fps_101",
     with([](AnimShape& s) { s.fps = 101; }),
     0,
     {"Unsupported fps: 101. Must be less than 100", "Corrupt or invalid file"}},
    {"bpp_2",
     with([](AnimShape& s) { s.bytes_per_pixel = 2; }),
     0,
     {"Unsupported bytes per pixel: 2. Must be 3 (RGB888) or 1 (L8)", "Corrupt or invalid file"}},
    {"bpp_4",
     with([](AnimShape& s) { s.bytes_per_pixel = 4; }),
     0,
     {"Unsupported bytes per pixel: 4. Must be 3 (RGB888) or 1 (L8)", "Corrupt or invalid file"}},
    {"one_byte_long",
     AnimShape{},
     1,
     {"Frames: 3, BPP: 3, Width: 4, Height: 2", "Incorrect file size: 101. Expected size: 100",
      "Corrupt or invalid file"}},
    {"one_byte_short",
     AnimShape{},
     -1,
     {"Frames: 3, BPP: 3, Width: 4, Height: 2", "Incorrect file size: 99. Expected size: 100",
      "Corrupt or invalid file"}},
    {"zero_width",
     with([](AnimShape& s) { s.width = 0; }),
     0,
     {"Frames: 3, BPP: 3, Width: 0, Height: 2", "Unsupported frame size or count",
      "Corrupt or invalid file"}},
    {"zero_height",
     with([](AnimShape& s) { s.height = 0; }),
     0,
     {"Frames: 3, BPP: 3, Width: 4, Height: 0", "Unsupported frame size or count",
      "Corrupt or invalid file"}},
    {"zero_frames",
     with([](AnimShape& s) { s.frame_count = 0; }),
     0,
     {"Frames: 0, BPP: 3, Width: 4, Height: 2", "Unsupported frame size or count",
      "Corrupt or invalid file"}},
    {"huge_frame",
     with([](AnimShape& s) { s.width = s.height = 0xFFFFFFFF; }),
     0,
     {"Frames: 3, BPP: 3, Width: 4294967295, Height: 4294967295", "Unsupported frame size or count",
      "Corrupt or invalid file"}},
    {"too_wide",
     with([](AnimShape& s) {
         // Only 4097 bytes, yet refused, so a dimension bound applies besides the byte limit;
         // frame_over_limit's 400 x 400 x 3 = 480000 bytes is refused too.
         s.width = 4097;
         s.height = 1;
         s.bytes_per_pixel = 1;
     }),
     0,
     {"Frames: 3, BPP: 1, Width: 4097, Height: 1", "Unsupported frame size or count",
      "Corrupt or invalid file"}},
    {"frame_over_limit",
     with([](AnimShape& s) { s.width = s.height = 400; }),
     0,
     {"Frames: 3, BPP: 3, Width: 400, Height: 400", "Unsupported frame size or count",
      "Corrupt or invalid file"}},
};

class AnimHeader : public testing::TestWithParam<HeaderCase> {};

TEST_P(AnimHeader, ChecksAndLogs) {
    const HeaderCase& c = GetParam();
    std::string header = anim_header_bytes(c.shape);
    // Computed in 64 bits so huge_frame's product does not wrap before size_delta is added.
    uint64_t true_size = ANIM_FILE_HEADER_SIZE + uint64_t(c.shape.width) * c.shape.height *
                                                     c.shape.bytes_per_pixel * c.shape.frame_count;
    LogCapture capture;
    AnimFileHeader h = anim_file_header_parse(reinterpret_cast<const uint8_t*>(header.data()));
    size_t frame_size = 0;
    // A size_delta of +1 or -1 turns 100 into 101 or 99.
    bool ok = anim_file_header_check(h, true_size + c.size_delta, &frame_size);
    EXPECT_EQ(ok, c.log.empty());
    EXPECT_EQ(capture.messages("AnimImage"), c.log);
    if (ok) {
        // On success the check hands back one frame's byte count.
        EXPECT_EQ(frame_size, size_t(c.shape.width) * c.shape.height * c.shape.bytes_per_pixel);
    }
}

// Names each instance after its row, such as Table/AnimHeader.ChecksAndLogs/fps_101.
INSTANTIATE_TEST_SUITE_P(Table, AnimHeader, testing::ValuesIn(HEADER_CASES),
                         [](const testing::TestParamInfo<HeaderCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(AnimHeaderParse, ReadsLittleEndianFields) {
    // Seven 32-bit little-endian fields: 0x48 is 72, 0x10 is 16, and the bytes 0x34 0x12 make
    // 0x1234.
    const uint8_t bytes[ANIM_FILE_HEADER_SIZE] = {105,  0, 0, 0, 0,    0,    0,    0, 30, 0,
                                                  0,    0, 1, 0, 0,    0,    0x48, 0, 0,  0,
                                                  0x10, 0, 0, 0, 0x34, 0x12, 0,    0};
    AnimFileHeader h = anim_file_header_parse(bytes);
    EXPECT_EQ(h.magic, 105u);
    EXPECT_EQ(h.format_version, 0u);
    EXPECT_EQ(h.fps, 30u);
    EXPECT_EQ(h.bytes_per_pixel, 1u);
    EXPECT_EQ(h.width, 72u);
    EXPECT_EQ(h.height, 16u);
    EXPECT_EQ(h.frame_count, 0x1234u);
}

TEST(AnimHeaderCheck, SizesWhoseProductOverflowsAreRefused) {
    // One frame is within the limit; all frames together pass 64 bits.
    AnimFileHeader h{ANIM_FILE_MAGIC, 0, 10, 3, 256, 256, 0xFFFFFFFF};
    LogCapture capture;
    size_t frame_size = 0;
    // The given size is only the header; just the first and last of the three log lines are
    // pinned.
    EXPECT_FALSE(anim_file_header_check(h, 28, &frame_size));
    std::vector<std::string> log = capture.messages("AnimImage");
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0], "Frames: 4294967295, BPP: 3, Width: 256, Height: 256");
    EXPECT_EQ(log[2], "Corrupt or invalid file");
    // A file that would need more than 32-bit offsets is refused as well.
    AnimFileHeader big{ANIM_FILE_MAGIC, 0, 10, 3, 256, 256, 30000};
    // 196608 x 30000 = 5898240000 bytes, above 4294967295, so it is refused although the size
    // matches.
    uint64_t size = 28 + uint64_t(256) * 256 * 3 * 30000;
    EXPECT_FALSE(anim_file_header_check(big, size, &frame_size));
}

TEST(AnimHeaderCheck, FrameOffsetsAndPeriods) {
    // Offset = 28 + frame size x index, so index 0 starts right after the header.
    EXPECT_EQ(anim_file_frame_offset(3456, 0), 28u);
    EXPECT_EQ(anim_file_frame_offset(3456, 2), 28u + 2 * 3456);
    // 200000 x 30000 = 6000000000, which needs 64-bit arithmetic.
    EXPECT_EQ(anim_file_frame_offset(200000, 30000), 28ull + 200000ull * 30000);
    // The period is 1000 / fps truncated, so 1000 / 7 = 142.86 gives 142; fps 0 gives 0 instead of
    // a division.
    EXPECT_EQ(anim_file_period_ms(0), 0u);
    EXPECT_EQ(anim_file_period_ms(30), 33u);
    EXPECT_EQ(anim_file_period_ms(100), 10u);
    EXPECT_EQ(anim_file_period_ms(7), 142u);
}

}  // namespace
