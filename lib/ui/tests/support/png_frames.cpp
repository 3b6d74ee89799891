// Test tooling: display frames to PNG files (libpng) and back.
#include "ui/tests/support/png_frames.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "ui/hooks.h"

namespace {

// libpng calls this for each chunk of encoded bytes; the io pointer is the vector passed to
// png_set_write_fn, so the chunks are appended in order and it ends up holding the whole file.
void write_cb(png_structp png, png_bytep data, png_size_t len) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + len);
}
// Output goes to memory, so there is nothing to flush.
void flush_cb(png_structp) {}

}  // namespace

bool ui_png_encode(const uint8_t* buf, int32_t w, int32_t h, uint32_t stride, ui_cf cf,
                   std::vector<uint8_t>* out) {
    // Only the two 8-bit formats map onto a PNG colour type; any other format returns false before
    // `out` is touched.
    if (cf != ui_cf::RGB888 && cf != ui_cf::L8) return false;
    out->clear();
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by longjmp to here; the write struct is freed and false returned, and
    // `out` may keep the bytes written so far.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, out, write_cb, flush_cb);
    png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), 8,
                 cf == ui_cf::RGB888 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Display RGB888 bytes are stored b, g, r (ui_display_px reads red from p[2]), so libpng swaps
    // them into PNG's r, g, b order.
    if (cf == ui_cf::RGB888) png_set_bgr(png);
    for (int32_t y = 0; y < h; y++)
        png_write_row(png, const_cast<png_bytep>(buf + size_t(y) * stride));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

bool ui_render_write_png(const ui_display* disp, const char* path) {
    std::vector<uint8_t> png;
    if (!disp->buf ||
        !ui_png_encode(disp->buf, disp->width, disp->height, disp->stride, disp->cf, &png))
        return false;
    FILE* f = fopen(path, "wb");
    if (!f) return false;
    bool ok = fwrite(png.data(), 1, png.size(), f) == png.size();
    // fclose is checked as well, because buffered data can fail to reach the file only at close.
    return fclose(f) == 0 && ok;
}

bool ui_render_to_png(ui_display* disp, const char* path) {
    // Invalidating everything makes the refresh redraw the whole frame rather than only the dirty
    // areas.
    ui_display_invalidate_all(disp);
    ui_display_refresh(disp);
    return ui_render_write_png(disp, path);
}

bool ui_png_read_frame(const char* path, ui_cf cf, int32_t* w, int32_t* h,
                       std::vector<uint8_t>* pixels) {
    png_image img;
    memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, path)) return false;
    // Reading as BGR gives the byte order of the display buffer, so the pixels can be compared
    // byte for byte.
    img.format = cf == ui_cf::RGB888 ? PNG_FORMAT_BGR : PNG_FORMAT_GRAY;
    pixels->assign(PNG_IMAGE_SIZE(img), 0);
    // A row stride of 0 asks for packed rows, matching the size PNG_IMAGE_SIZE allocated.
    if (!png_image_finish_read(&img, nullptr, pixels->data(), 0, nullptr)) {
        png_image_free(&img);
        return false;
    }
    *w = int32_t(img.width);
    *h = int32_t(img.height);
    return true;
}

std::string ui_golden_compare(ui_display* disp, const std::string& path, const std::string& name,
                              bool update) {
    if (update) {
        return ui_render_to_png(disp, path.c_str()) ? "" : "cannot write " + path;
    }
    ui_display_invalidate_all(disp);
    ui_display_refresh(disp);
    int32_t w = 0, h = 0;
    std::vector<uint8_t> want;
    if (!ui_png_read_frame(path.c_str(), disp->cf, &w, &h, &want)) return "missing golden " + path;
    if (w != disp->width || h != disp->height) return "golden of another size: " + path;
    size_t diff = 0;
    // Counts differing bytes, not pixels: one RGB888 pixel can add up to 3.
    for (size_t i = 0; i < want.size(); i++) diff += want[i] != disp->buf[i];
    if (diff == 0) return "";
    // Writing this file is best effort; its result is ignored and the message is returned either
    // way.
    const std::string actual = "/tmp/" + name + ".actual.png";
    ui_render_write_png(disp, actual.c_str());
    return name + ": " + std::to_string(diff) + " bytes differ; actual frame in " + actual;
}

uint32_t ui_display_px(const ui_display* d, int32_t x, int32_t y) {
    // Grey is copied into all three channels, e.g. 0x80 gives 0x808080.
    if (d->cf == ui_cf::L8) {
        uint32_t v = d->buf[y * d->stride + x];
        return v << 16 | v << 8 | v;
    }
    const uint8_t* p = d->buf + y * d->stride + x * 3;
    // Bytes are b, g, r, so p[2] becomes the top byte.
    return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}
