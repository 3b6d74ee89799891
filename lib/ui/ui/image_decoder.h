// Decoders of image files into owned descriptors: the `.bin` format (12-byte header, magic
// 0x19, colour format, flags, width, height, stride) and PNG through libpng.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ui/draw.h"

// A decoded image owning its pixels (free with ui_decoded_image_free).
struct ui_decoded_image {
    ui_image_dsc dsc;
    uint8_t* pixels;
};

constexpr uint8_t UI_BIN_MAGIC = 0x19;
constexpr uint32_t UI_BIN_HEADER_SIZE = 12;
constexpr uint32_t UI_IMAGE_MAX_DIM = 4096;

// Decodes from memory; false (and a log line) when the data is not a valid image.
bool ui_image_decode(const uint8_t* data, size_t size, ui_decoded_image* out);
bool ui_image_decode_bin(const uint8_t* data, size_t size, ui_decoded_image* out);
bool ui_image_decode_png(const uint8_t* data, size_t size, ui_decoded_image* out);
// Reads a whole file through the file hooks and decodes it.
bool ui_image_load_file(const char* path, ui_decoded_image* out);
void ui_decoded_image_free(ui_decoded_image* img);
// Builds a `.bin` file image in memory (header + rows); for tools and tests.
size_t ui_image_encode_bin(const ui_image_dsc& dsc, uint8_t* out, size_t cap);
