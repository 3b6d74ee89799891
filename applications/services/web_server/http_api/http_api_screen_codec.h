// Frame encoding of the screen routes: the back display's 8-bit grey packed to 4 bits per pixel,
// and the run-length encoding of streamed frames (blocks of 3 bytes front, 2 bytes back).
//
// Records: a repeat record is one control byte n (1..127) and one block that occurs n times; a
// literal record is 0x80 | n (n = 1..127) followed by n blocks as they are. Pure functions, no
// state: the capture thread and the tests call them alike.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t SCREEN_FRONT_FRAME_SIZE = 72 * 16 * 3;   // 3456
constexpr size_t SCREEN_BACK_SOURCE_SIZE = 160 * 80;      // 12800
constexpr size_t SCREEN_BACK_PACKED_SIZE = 160 * 80 / 2;  // 6400
constexpr size_t SCREEN_FRONT_BLOCK = 3;
constexpr size_t SCREEN_BACK_BLOCK = 2;
constexpr size_t SCREEN_ENCODED_CAPACITY = 7000;
constexpr uint8_t SCREEN_RLE_MAX_RUN = 127;
constexpr uint8_t SCREEN_RLE_LITERAL = 0x80;

// Packs `source_len` grey bytes (even) into source_len / 2 bytes: the even pixel's upper nibble
// to the low nibble, the odd pixel's upper nibble to the high nibble.
void screen_pack_4bit(const uint8_t* source, size_t source_len, uint8_t* out);
// The reverse, for clients and tests: each nibble n becomes the grey n << 4.
void screen_unpack_4bit(const uint8_t* packed, size_t packed_len, uint8_t* out);

// Encodes `len` bytes (a whole number of `block` bytes) into `out`. Returns the encoded length,
// or 0 when the encoding would reach `capacity` bytes (the frame is then not sent).
size_t screen_rle_encode(const uint8_t* data, size_t len, size_t block, uint8_t* out,
                         size_t capacity);
// Decodes into `out`; returns the decoded length, or 0 when the input is malformed (a control
// byte of 0 or 0x80, a record cut short, or more than `capacity` bytes of output).
size_t screen_rle_decode(const uint8_t* data, size_t len, size_t block, uint8_t* out,
                         size_t capacity);
