/*
 * Serves the front and back panel pictures, either as PNG scaled up by whole pixels or as the raw
 * pixel bytes. It also sets the front panel's supply fault and adds the "displays" status section.
 * PNG encoding runs libpng into a string through a write callback. A libpng failure yields an
 * empty string, which the route answers with 500. The module also registers the board page and
 * attaches both panel models before adding its routes.
 */
#include "board_control/display_routes.h"

#include <png.h>

#include <string>
#include <vector>

#include "board/back_panel.h"
#include "board/front_panel.h"
#include "board_control/board_control.h"
#include "board_control/board_page.h"

namespace {

constexpr long kMaxScale = 16;

// libpng calls this for each chunk of output; the io pointer is the std::string set by
// png_set_write_fn, so the whole file builds up in memory.
void append_png(png_structp png, png_bytep data, png_size_t size) {
    auto* out = static_cast<std::string*>(png_get_io_ptr(png));
    out->append(reinterpret_cast<const char*>(data), size);
}

// `pixels` holds width x height pixels of `channels` bytes (3: RGB, 1: gray); each pixel
// becomes a `scale` x `scale` block.
std::string encode_png(const std::vector<uint8_t>& pixels, int width, int height, int channels,
                       int scale) {
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // libpng reports errors by longjmp back to this setjmp; that path and a failed allocation both
    // destroy whatever was created and return an empty string.
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return {};
    }
    png_set_write_fn(png, &out, append_png, nullptr);
    png_set_IHDR(png, info, width * scale, height * scale, 8,
                 channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // One scaled row, reused for every source row. Example: the front panel at scale 4 becomes
    // 288x64, and each row holds 288 × 3 = 864 bytes.
    std::vector<uint8_t> row((size_t)width * scale * channels);
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width * scale; x++) {
            for (int c = 0; c < channels; c++) {
                // x / scale picks the source pixel, so at scale 3 output columns 0 to 2 all copy
                // source column 0.
                row[(size_t)x * channels + c] =
                    pixels[((size_t)y * width + x / scale) * channels + c];
            }
        }
        // Writing the same row scale times makes each source pixel a square block.
        for (int repeat = 0; repeat < scale; repeat++) png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

BoardControlReply picture(const JsonMembers& query, const std::vector<uint8_t>& pixels, int width,
                          int height, int channels) {
    long scale = 1;
    // scale is optional and defaults to 1. A value that is present but not a whole number is
    // ignored, while an out-of-range one answers 400.
    if (json_get_int(query, "scale", &scale) && (scale < 1 || scale > kMaxScale)) {
        return board_control_error(400, "scale must be 1 to 16");
    }
    std::string png = encode_png(pixels, width, height, channels, (int)scale);
    if (png.empty()) return board_control_error(500, "PNG encoding failed");
    return board_control_bytes("image/png", std::move(png));
}

std::string raw(const std::vector<uint8_t>& pixels) {
    // Raw replies hold the panel bytes unchanged: 3 bytes per pixel for the front, 1 for the back.
    return std::string(pixels.begin(), pixels.end());
}

}  // namespace

// The picture routes pass fixed sizes: front 72x16 RGB, back 160x80 gray.
void display_routes_add() {
    board_page_route_add();
    board_front_panel_attach();
    board_back_panel_attach();
    board_control_add_route("GET", "/display/front.png", [](const JsonMembers& query) {
        return picture(query, board_front_panel_rgb(), 72, 16, 3);
    });
    board_control_add_route("GET", "/display/front.rgb", [](const JsonMembers&) {
        return board_control_bytes("application/octet-stream", raw(board_front_panel_rgb()));
    });
    board_control_add_route("GET", "/display/back.png", [](const JsonMembers& query) {
        return picture(query, board_back_panel_gray(), 160, 80, 1);
    });
    board_control_add_route("GET", "/display/back.gray", [](const JsonMembers&) {
        return board_control_bytes("application/octet-stream", raw(board_back_panel_gray()));
    });
    board_control_add_route("POST", "/display/front/power", [](const JsonMembers& body) {
        bool fault = false;
        if (!json_get_bool(body, "fault", &fault)) {
            return board_control_error(400, "fault must be true or false");
        }
        board_front_panel_set_power_fault(fault);
        return board_control_ok();
    });
    // Each panel supplies its own JSON object, and they are joined here under "front" and "back".
    board_control_add_status("displays", [] {
        return "{\"front\": " + board_front_panel_status_json() +
               ", \"back\": " + board_back_panel_status_json() + "}";
    });
}
