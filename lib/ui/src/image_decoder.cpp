// `.bin` and PNG decoding into owned descriptors. Every failure is logged and returns false.
#include "ui/image_decoder.h"

#include <png.h>

#include <csetjmp>
#include <cstring>

#include "ui/hooks.h"

namespace {

// These are the colour formats the .bin loader accepts; any other format is rejected before sizes
// are computed.
bool supported_bin(ui_cf cf) {
    switch (cf) {
        case ui_cf::L8:
        case ui_cf::I1:
        case ui_cf::I2:
        case ui_cf::I4:
        case ui_cf::I8:
        case ui_cf::A8:
        case ui_cf::RGB888:
        case ui_cf::ARGB8888:
        case ui_cf::XRGB8888:
        case ui_cf::RGB565:
        case ui_cf::RGB565A8:
        case ui_cf::AL88:
            return true;
        default:
            return false;
    }
}

uint16_t rd16(const uint8_t* p) {
    return uint16_t(p[0] | (p[1] << 8));
}

struct PngReader {
    const uint8_t* data;
    size_t size, pos;
};

void png_read_cb(png_structp png, png_bytep out, png_size_t len) {
    auto* r = static_cast<PngReader*>(png_get_io_ptr(png));
    // Reading past the end raises a libpng error. It goes through png_error_cb and longjmps back
    // to the setjmp in ui_image_decode_png.
    if (len > r->size - r->pos) png_error(png, "truncated");
    memcpy(out, r->data + r->pos, len);
    r->pos += len;
}

void png_error_cb(png_structp png, png_const_charp msg) {
    ui_log(ui_log_level::Warn, "image: PNG error: %s", msg);
    png_longjmp(png, 1);
}
void png_warn_cb(png_structp, png_const_charp) {}

}  // namespace

bool ui_image_decode_bin(const uint8_t* data, size_t size, ui_decoded_image* out) {
    *out = ui_decoded_image{};
    if (size < UI_BIN_HEADER_SIZE) {
        ui_log(ui_log_level::Warn, "image: file too short for a header (%zu bytes)", size);
        return false;
    }
    if (data[0] != UI_BIN_MAGIC) {
        ui_log(ui_log_level::Warn, "image: bad magic 0x%02x", data[0]);
        return false;
    }
    ui_cf cf = ui_cf(data[1]);
    // In the header, byte 0 is the magic and byte 1 the colour format. Width, height and stride
    // are 16-bit little-endian fields at offsets 4, 6 and 8.
    uint32_t w = rd16(data + 4), h = rd16(data + 6), stride = rd16(data + 8);
    if (!supported_bin(cf)) {
        ui_log(ui_log_level::Warn, "image: unsupported colour format 0x%02x", data[1]);
        return false;
    }
    if (w == 0 || h == 0 || w > UI_IMAGE_MAX_DIM || h > UI_IMAGE_MAX_DIM) {
        ui_log(ui_log_level::Warn, "image: bad size %ux%u", w, h);
        return false;
    }
    uint32_t bpp = ui_cf_bpp(cf);
    // This is bytes per row, rounded up: width 9 at 1 bit per pixel needs (9 + 7) / 8 = 2. A
    // stride of 0 in the file means this tight value.
    uint32_t min_stride = (w * bpp + 7) / 8;
    if (stride == 0) stride = min_stride;
    if (stride < min_stride) {
        ui_log(ui_log_level::Warn, "image: stride %u below %u for width %u", stride, min_stride, w);
        return false;
    }
    size_t palette = ui_cf_palette_size(cf);
    size_t pixels = size_t(stride) * h;
    // RGB565A8 carries a second plane after the colour rows, with stride / 2 bytes per row; for
    // example, stride 20 adds 10 bytes per row.
    if (cf == ui_cf::RGB565A8) pixels += size_t(stride / 2) * h;
    size_t need = UI_BIN_HEADER_SIZE + palette + pixels;
    if (size < need) {
        ui_log(ui_log_level::Warn, "image: truncated: %zu bytes, %zu needed", size, need);
        return false;
    }
    // The file must be exactly header, palette and pixels, so trailing bytes are rejected as well
    // as missing ones.
    if (size > need) {
        ui_log(ui_log_level::Warn, "image: %zu bytes after the pixels", size - need);
        return false;
    }
    // Palette and pixels are copied into one owned buffer, and dsc.data points at its start,
    // palette first.
    out->pixels = static_cast<uint8_t*>(ui_malloc(palette + pixels));
    memcpy(out->pixels, data + UI_BIN_HEADER_SIZE, palette + pixels);
    out->dsc =
        ui_image_dsc{cf, uint16_t(w), uint16_t(h), stride, out->pixels, uint32_t(palette + pixels)};
    return true;
}

bool ui_image_decode_png(const uint8_t* data, size_t size, ui_decoded_image* out) {
    *out = ui_decoded_image{};
    if (size < 8 || png_sig_cmp(data, 0, 8)) {
        ui_log(ui_log_level::Warn, "image: not a PNG");
        return false;
    }
    png_structp png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_error_cb, png_warn_cb);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    PngReader reader{data, size, 0};
    // These are volatile so that values assigned after setjmp are still valid in the error branch
    // after a longjmp.
    uint8_t* volatile pixels = nullptr;
    png_bytep* volatile rows = nullptr;
    // Every libpng error from here on lands in this branch, which frees whatever was allocated and
    // destroys the read structs.
    if (setjmp(png_jmpbuf(png))) {
        ui_free(pixels);
        ui_free(rows);
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &reader, png_read_cb);
    // libpng enforces the dimension limits while reading the header, before any pixel buffer is
    // sized from them.
    png_set_user_limits(png, UI_IMAGE_MAX_DIM, UI_IMAGE_MAX_DIM);
    png_read_info(png, info);
    png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    // everything becomes 8-bit BGRA (the ARGB8888 layout)
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_set_bgr(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // The transforms above are meant to leave four bytes per pixel; any other row size is turned
    // into a decode error.
    if (png_get_rowbytes(png, info) != w * 4) png_error(png, "unexpected row size");
    pixels = static_cast<uint8_t*>(ui_malloc(size_t(w) * h * 4));
    rows = static_cast<png_bytep*>(ui_malloc(sizeof(png_bytep) * h));
    // The row pointers point into one contiguous buffer, so the rows array can be freed once the
    // image is read.
    for (png_uint_32 y = 0; y < h; y++) rows[y] = pixels + size_t(y) * w * 4;
    png_read_image(png, rows);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    ui_free(rows);
    out->pixels = pixels;
    out->dsc = ui_image_dsc{ui_cf::ARGB8888, uint16_t(w), uint16_t(h),
                            uint32_t(w * 4), pixels,      uint32_t(w * h * 4)};
    return true;
}

bool ui_image_decode(const uint8_t* data, size_t size, ui_decoded_image* out) {
    // Only the 8-byte PNG signature is checked; anything else is tried as .bin, which rejects it
    // on magic or length.
    if (size >= 8 && png_sig_cmp(data, 0, 8) == 0) return ui_image_decode_png(data, size, out);
    return ui_image_decode_bin(data, size, out);
}

bool ui_image_load_file(const char* path, ui_decoded_image* out) {
    *out = ui_decoded_image{};
    const ui_hooks& h = ui_get_hooks();
    void* f = h.fs_open(path);
    if (!f) {
        ui_log(ui_log_level::Warn, "image: cannot open %s", path);
        return false;
    }
    int32_t size = -1;
    // The size comes from seeking to the end and calling tell. A failed seek, a failed tell or a
    // failed rewind ends the load.
    if (h.fs_seek(f, 0, ui_fs_whence::End) == 0) size = h.fs_tell(f);
    if (size < 0 || h.fs_seek(f, 0, ui_fs_whence::Set) != 0) {
        h.fs_close(f);
        ui_log(ui_log_level::Warn, "image: cannot size %s", path);
        return false;
    }
    // 4096 * 4096 * 4 = 67108864 bytes caps the file read into memory.
    constexpr int32_t kMax = 4096 * 4096 * 4;
    if (size > kMax) {
        h.fs_close(f);
        ui_log(ui_log_level::Warn, "image: %s too large (%d bytes)", path, size);
        return false;
    }
    uint8_t* buf = static_cast<uint8_t*>(ui_malloc(size_t(size)));
    // An empty file reads nothing and then fails the decoder's header length check.
    int32_t got = size ? h.fs_read(f, buf, uint32_t(size)) : 0;
    h.fs_close(f);
    bool ok = false;
    if (got != size)
        ui_log(ui_log_level::Warn, "image: short read of %s", path);
    else
        ok = ui_image_decode(buf, size_t(size), out);
    if (!ok) ui_log(ui_log_level::Warn, "image: cannot load %s", path);
    // The decoders copy or decode into their own buffer, so the file bytes are freed on every
    // path.
    ui_free(buf);
    return ok;
}

void ui_decoded_image_free(ui_decoded_image* img) {
    // The image is reset to empty after freeing, so a second call frees null and does nothing.
    ui_free(img->pixels);
    *img = ui_decoded_image{};
}

// Writes the same header that ui_image_decode_bin reads, with zero bytes at offsets 2, 3, 10 and
// 11, then the palette and pixels from dsc.data. Returns 0 without writing anything when cap is
// too small; otherwise returns the byte count.
size_t ui_image_encode_bin(const ui_image_dsc& dsc, uint8_t* out, size_t cap) {
    size_t palette = ui_cf_palette_size(dsc.cf);
    size_t pixels = size_t(dsc.stride) * dsc.h;
    if (dsc.cf == ui_cf::RGB565A8) pixels += size_t(dsc.stride / 2) * dsc.h;
    size_t total = UI_BIN_HEADER_SIZE + palette + pixels;
    if (cap < total) return 0;
    uint8_t hdr[UI_BIN_HEADER_SIZE] = {UI_BIN_MAGIC,
                                       uint8_t(dsc.cf),
                                       0,
                                       0,
                                       uint8_t(dsc.w),
                                       uint8_t(dsc.w >> 8),
                                       uint8_t(dsc.h),
                                       uint8_t(dsc.h >> 8),
                                       uint8_t(dsc.stride),
                                       uint8_t(dsc.stride >> 8),
                                       0,
                                       0};
    memcpy(out, hdr, sizeof hdr);
    memcpy(out + UI_BIN_HEADER_SIZE, dsc.data, palette + pixels);
    return total;
}
