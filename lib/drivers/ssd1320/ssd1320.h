// The SSD1320 grayscale OLED controller of the back panel, over the display SPI bus with its
// data/command, reset and supply lines. Frames are 160 x 80 pixels at 4 bits (6400 bytes, the
// first pixel of each pair in the low nibble).
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t SSD1320_FRAME_SIZE = 160 * 80 / 2;

// The start-up table: entries of (length - 1, command bytes...), 0xFE <ms> waits, 0xFF ends.
extern const uint8_t SSD1320_INIT_TABLE[];

// Supply, lines, start-up table, cleared memory, display on.
void ssd1320_init();
void ssd1320_draw(const uint8_t* frame);
void ssd1320_set_contrast(uint8_t value);
// true: display off (asleep); false: display on.
void ssd1320_sleep_mode(bool sleep);
void ssd1320_clear();
