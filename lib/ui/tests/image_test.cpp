// Image decoding: every supported format reads back known pixels; bad files take the load-error
// path with a log line and never crash.
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "test_util.h"
#include "ui/image_decoder.h"
#include "ui/tests/support/png_frames.h"

namespace {

// Assembles a binary image file in memory: the magic, the colour-format byte and two zero bytes,
// then width, height and stride, then two more zero bytes, then body as given. Nothing checks that
// body matches the header, so malformed files can be built with it too.
std::vector<uint8_t> bin_file(ui_cf cf, uint16_t w, uint16_t h, uint16_t stride,
                              std::vector<uint8_t> body) {
    // Each 16-bit field is written low byte first; for w = 300 that gives 0x2C then 0x01.
    std::vector<uint8_t> f = {UI_BIN_MAGIC,    uint8_t(cf),          0,          0,
                              uint8_t(w),      uint8_t(w >> 8),      uint8_t(h), uint8_t(h >> 8),
                              uint8_t(stride), uint8_t(stride >> 8), 0,          0};
    f.insert(f.end(), body.begin(), body.end());
    return f;
}

// One decoding case: the header fields, the bytes after the header, the pixel to probe, and the
// colour and alpha expected there.
struct FormatCase {
    const char* name;
    ui_cf cf;
    uint16_t w, h, stride;
    std::vector<uint8_t> body;
    int32_t x, y;
    uint32_t rgb;  // expected 0xRRGGBB
    ui_opa a;
};

class ImageTest : public UiTest {};

TEST_F(ImageTest, FormatsDecodeToKnownPixels) {
    // Worked values. In I1 the first eight bytes are a two-entry palette stored B, G, R, A, so
    // entry 1 reads 0x332211; pixel 8 is the top bit of the row's second byte, 0x80. I2 byte 0x1B
    // splits from the top bits down into indices 0, 1, 2, 3, so pixel 3 is entry 3 at alpha 128.
    // RGB888 is stored B, G, R, and stride 8 pads the 6 used bytes. RGB565 reads 0xF81F
    // little-endian, which is full red and full blue. RGB565A8 keeps the alpha plane after the
    // colour plane, so pixel 1's alpha is the sixth byte.
    const FormatCase cases[] = {
        {"L8", ui_cf::L8, 2, 2, 2, {0x10, 0x20, 0x30, 0x40}, 1, 1, 0x404040, 255},
        {"I1",
         ui_cf::I1,
         9,
         1,
         2,
         {0, 0, 0, 0, 0x11, 0x22, 0x33, 0xFF, 0x00, 0x80},
         8,
         0,
         0x332211,
         255},
        {"I2",
         ui_cf::I2,
         4,
         1,
         1,
         {0, 0, 0, 0, 1, 1, 1, 255, 2, 2, 2, 255, 9, 8, 7, 128, 0x1B},
         3,
         0,
         0x070809,
         128},
        {"I4", ui_cf::I4, 2, 1, 1,
         [] {
             // Sixteen palette entries of four bytes each. Entry 5 gets blue 0xAA and alpha 200.
             // The pixel byte 0x05 puts index 0 in the high nibble for pixel 0 and index 5 in the
             // low nibble for pixel 1.
             std::vector<uint8_t> v(64, 0);
             v[5 * 4] = 0xAA;
             v[5 * 4 + 3] = 200;
             v.push_back(0x05);
             return v;
         }(),
         1, 0, 0x0000AA, 200},
        {"A8", ui_cf::A8, 1, 1, 1, {0x55}, 0, 0, 0x000000, 0x55},
        {"RGB888", ui_cf::RGB888, 2, 1, 8, {1, 2, 3, 0x30, 0x20, 0x10, 0, 0}, 1, 0, 0x102030, 255},
        {"ARGB8888", ui_cf::ARGB8888, 1, 1, 4, {0x30, 0x20, 0x10, 0x99}, 0, 0, 0x102030, 0x99},
        {"XRGB8888", ui_cf::XRGB8888, 1, 1, 4, {0x30, 0x20, 0x10, 0x00}, 0, 0, 0x102030, 255},
        {"RGB565", ui_cf::RGB565, 1, 1, 2, {0x1F, 0xF8}, 0, 0, 0xFF00FF, 255},
        {"RGB565A8",
         ui_cf::RGB565A8,
         2,
         1,
         4,
         {0, 0, 0xE0, 0x07, 0x11, 0x22},
         1,
         0,
         0x00FF00,
         0x22},
        {"AL88", ui_cf::AL88, 1, 1, 2, {0x80, 0x40}, 0, 0, 0x808080, 0x40},
    };
    for (const auto& c : cases) {
        auto file = bin_file(c.cf, c.w, c.h, c.stride, c.body);
        ui_decoded_image img;
        ASSERT_TRUE(ui_image_decode(file.data(), file.size(), &img)) << c.name;
        ui_color col;
        ui_opa a;
        ASSERT_TRUE(ui_image_get_px(img.dsc, c.x, c.y, &col, &a)) << c.name;
        EXPECT_EQ(uint32_t(col.r) << 16 | col.g << 8 | col.b, c.rgb) << c.name;
        EXPECT_EQ(a, c.a) << c.name;
        // x equal to the width is one past the last column, so the reader must refuse it.
        EXPECT_FALSE(ui_image_get_px(img.dsc, c.w, 0, &col, &a)) << c.name;
        ui_decoded_image_free(&img);
    }
}

// A file the decoder must reject, and a piece of text its log line has to contain.
struct BadCase {
    const char* name;
    std::vector<uint8_t> data;
    const char* log;
};

TEST_F(ImageTest, BadFilesAreRejectedWithALogLine) {
    // The failing variants below start from this valid 2 x 2 L8 file: one is a byte short, one a
    // byte long, and one has a changed first byte.
    auto good = bin_file(ui_cf::L8, 2, 2, 2, {1, 2, 3, 4});
    auto truncated = good;
    truncated.pop_back();
    auto longer = good;
    longer.push_back(0);
    auto wrong_magic = good;
    wrong_magic[0] = 0x12;
    // stride_too_small: four RGB888 pixels need 12 bytes a row, but the stride says 8.
    // huge_claim_small_file claims 4000 x 4000 x 4 = 64,000,000 bytes but supplies 3, and must be
    // reported as truncated. not_a_png is a PNG signature followed by two zero bytes.
    const BadCase cases[] = {
        {"empty", {}, "too short"},
        {"short_header", {UI_BIN_MAGIC, 0x06, 0, 0}, "too short"},
        {"truncated", truncated, "truncated"},
        {"trailing_bytes", longer, "after the pixels"},
        {"wrong_magic", wrong_magic, "bad magic"},
        {"unknown_format", bin_file(ui_cf(0x42), 1, 1, 1, {0}), "unsupported colour format"},
        {"argb_premultiplied_not_a_file_format",
         bin_file(ui_cf::ARGB8888_PREMULTIPLIED, 1, 1, 4, {0, 0, 0, 0}), "unsupported"},
        {"zero_width", bin_file(ui_cf::L8, 0, 2, 0, {}), "bad size"},
        {"zero_height", bin_file(ui_cf::L8, 2, 0, 2, {}), "bad size"},
        {"oversized", bin_file(ui_cf::L8, 5000, 1, 5000, {}), "bad size"},
        {"stride_too_small", bin_file(ui_cf::RGB888, 4, 1, 8, std::vector<uint8_t>(8)), "stride"},
        {"huge_claim_small_file", bin_file(ui_cf::ARGB8888, 4000, 4000, 16000, {1, 2, 3}),
         "truncated"},
        {"not_a_png", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0}, "PNG"},
    };
    for (const auto& c : cases) {
        // Cleared for each case so log_contains sees only this case's lines.
        logs.clear();
        ui_decoded_image img;
        EXPECT_FALSE(ui_image_decode(c.data.data(), c.data.size(), &img)) << c.name;
        // img is not initialised here, so this holds only if the decoder clears pixels on every
        // failure.
        EXPECT_EQ(img.pixels, nullptr) << c.name;
        EXPECT_TRUE(log_contains(c.log))
            << c.name << ": " << (logs.empty() ? "no log" : logs.back());
    }
}

TEST_F(ImageTest, MutatedFilesNeverCrash) {
    // The seeds are valid files with different layouts: I1 with 8 palette bytes plus 3 rows of 2
    // bytes, RGB565A8 with 18 colour bytes and 9 alpha bytes, padded ARGB8888, and a PNG from the
    // encoder.
    std::vector<std::vector<uint8_t>> seeds = {
        bin_file(ui_cf::I1, 9, 3, 2, std::vector<uint8_t>(8 + 6, 0xA5)),
        bin_file(ui_cf::RGB565A8, 3, 3, 6, std::vector<uint8_t>(18 + 9, 0x5A)),
        bin_file(ui_cf::ARGB8888, 2, 2, 8, std::vector<uint8_t>(16, 0x33)),
    };
    std::vector<uint8_t> png;
    uint8_t frame[4 * 3 * 3] = {1, 2, 3};
    ASSERT_TRUE(ui_png_encode(frame, 4, 3, 12, ui_cf::RGB888, &png));
    seeds.push_back(png);
    // A fixed seed makes every run mutate the same way, so a crash reproduces.
    std::mt19937 rng(12345);
    int accepted = 0;
    for (int iter = 0; iter < 3000; iter++) {
        std::vector<uint8_t> f = seeds[iter % seeds.size()];
        // Each file gets one to four edits: overwrite a byte, cut to a length from 0 up to the
        // size, or append a byte.
        int edits = 1 + rng() % 4;
        for (int e = 0; e < edits; e++) {
            switch (rng() % 3) {
                case 0:
                    f[rng() % f.size()] = uint8_t(rng());
                    break;
                case 1:
                    f.resize(rng() % (f.size() + 1));
                    break;
                default:
                    f.push_back(uint8_t(rng()));
                    break;
            }
            // An empty file ends the edits, because the overwrite case takes rng() % f.size() and
            // would divide by zero.
            if (f.empty()) break;
        }
        ui_decoded_image img;
        // For any file the decoder accepts, every pixel is read back, so headers that pass the
        // checks also exercise the pixel readers.
        if (ui_image_decode(f.data(), f.size(), &img)) {
            accepted++;
            ui_color c;
            ui_opa a;
            for (int y = 0; y < img.dsc.h; y++)
                for (int x = 0; x < img.dsc.w; x++) ui_image_get_px(img.dsc, x, y, &c, &a);
            ui_decoded_image_free(&img);
        }
    }
    EXPECT_GT(accepted, 0);  // the corpus did reach the pixel paths
}

TEST_F(ImageTest, PngDecodesToArgb) {
    uint8_t grey[2 * 2] = {0, 85, 170, 255};
    std::vector<uint8_t> png;
    // Stride 2 for a 2 x 2 L8 frame; pixel (0, 1) is the third byte, 170.
    ASSERT_TRUE(ui_png_encode(grey, 2, 2, 2, ui_cf::L8, &png));
    ui_decoded_image img;
    ASSERT_TRUE(ui_image_decode(png.data(), png.size(), &img));
    // Grey PNGs come back as ARGB8888, so colour and alpha are read from the converted pixels.
    EXPECT_EQ(img.dsc.cf, ui_cf::ARGB8888);
    ui_color c;
    ui_opa a;
    ASSERT_TRUE(ui_image_get_px(img.dsc, 0, 1, &c, &a));
    EXPECT_EQ(c, (ui_color{170, 170, 170}));
    EXPECT_EQ(a, 255);
    ui_decoded_image_free(&img);
}

// Files through the hooks: a tiny in-memory file system.
std::vector<uint8_t> g_file;
// Read cursor shared by all the hooks, so only one file is open at a time.
size_t g_pos;
int g_opens;
// Counts opens and returns the global buffer as the handle for the one known path. Any other path
// gets nullptr, which the image object logs as cannot open.
void* mem_open(const char* path) {
    g_opens++;
    return std::string(path) == "C:/img.bin" ? &g_file : nullptr;
}
// Copies at most len bytes starting at the cursor and advances it; at the end of the buffer it
// returns 0.
int32_t mem_read(void*, void* buf, uint32_t len) {
    size_t n = std::min<size_t>(len, g_file.size() - g_pos);
    memcpy(buf, g_file.data() + g_pos, n);
    g_pos += n;
    return int32_t(n);
}
// Moves the cursor relative to the end, the current position or the start, and always reports
// success with 0.
int32_t mem_seek(void*, int32_t off, ui_fs_whence w) {
    g_pos = w == ui_fs_whence::End   ? g_file.size() + off
            : w == ui_fs_whence::Cur ? g_pos + off
                                     : off;
    return 0;
}
int32_t mem_tell(void*) {
    return int32_t(g_pos);
}
// Nothing to release, because the handle points at the global buffer.
void mem_close(void*) {}

TEST_F(ImageTest, ImageObjectReadsThroughTheFileHooksAndShowsThePlaceholder) {
    // Restarts the library so the file and log hooks get installed. The log hook feeds the
    // fixture's logs vector, which log_contains searches.
    ui_deinit();
    ui_hooks hooks = ui_hooks_default();
    hooks.log = [](ui_log_level, const char* line) { UiTest::logs.emplace_back(line); };
    hooks.fs_open = mem_open;
    hooks.fs_read = mem_read;
    hooks.fs_seek = mem_seek;
    hooks.fs_tell = mem_tell;
    hooks.fs_close = mem_close;
    ui_init(&hooks);
    ui_display* d = make_display(20, 20, ui_cf::L8);
    ui_obj* img = ui_image_create(ui_display_get_screen_active(d));
    // A 3 x 2 L8 file whose last pixel, (2, 1), is 200 = 0xC8.
    g_file = bin_file(ui_cf::L8, 3, 2, 3, {9, 9, 9, 9, 9, 200});
    EXPECT_TRUE(ui_image_set_src(img, "C:/img.bin"));
    EXPECT_EQ(ui_obj_get_width(img), 3);
    ui_display_refresh(d);
    EXPECT_EQ(px(d, 2, 1), 0xC8C8C8u);
    // A failed load keeps the object and gives it the placeholder image; the width check below
    // reads the placeholder's width of 9.
    EXPECT_FALSE(ui_image_set_src(img, "C:/missing.bin"));
    EXPECT_TRUE(ui_image_is_error(img));
    EXPECT_TRUE(log_contains("cannot open C:/missing.bin"));
    EXPECT_EQ(ui_obj_get_width(img), 9);
    // Five bytes is shorter than the header, so the load fails and the descriptor is the
    // placeholder itself.
    g_file.resize(5);
    EXPECT_FALSE(ui_image_set_src(img, "C:/img.bin"));
    EXPECT_EQ(ui_image_get_dsc(img), ui_image_placeholder());
    // a replaced placeholder is used for later failures
    static const uint8_t one[1] = {255};
    // A 1 x 1 L8 descriptor holding one opaque-white byte, in static storage so the pointer stays
    // valid for the rest of the test.
    static const ui_image_dsc custom{ui_cf::L8, 1, 1, 1, one, 1};
    ui_image_set_placeholder(&custom);
    EXPECT_FALSE(ui_image_set_src(img, "C:/missing.bin"));
    // Width 1 shows that the custom placeholder replaced the 9-wide default.
    EXPECT_EQ(ui_obj_get_width(img), 1);
    // Reset with nullptr so later tests do not start with this test's placeholder installed.
    ui_image_set_placeholder(nullptr);
}

}  // namespace
