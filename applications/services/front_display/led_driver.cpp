/*
 * Builds the byte streams for the LED chips' serial link. Each 16-bit word becomes 4 bytes, and
 * each byte carries four clocks as pairs of LE (odd bits) and data (even bits), most significant
 * first. A command is signalled by holding LE high for the word's last N clocks. Frames are mapped
 * slot by slot through the index table and scaled through the gamma table.
 */
#include "led_driver.h"

#include <cmath>
#include <cstring>

namespace {

// Four data bits onto the SDI positions (the even bits) of one byte, most significant first.
constexpr uint8_t spread(uint8_t nibble) {
    // Moves nibble bits 3, 2, 1 and 0 to byte bits 6, 4, 2 and 0. For example, 0b1011 becomes
    // 0x45.
    return (uint8_t)(((nibble & 8) << 3) | ((nibble & 4) << 2) | ((nibble & 2) << 1) |
                     (nibble & 1));
}

constexpr uint8_t NIBBLE_SPREAD[16] = {
    spread(0), spread(1), spread(2),  spread(3),  spread(4),  spread(5),  spread(6),  spread(7),
    spread(8), spread(9), spread(10), spread(11), spread(12), spread(13), spread(14), spread(15),
};

// LE bits of byte `index` (0 to 3) of a word whose last `command` clocks hold LE high.
uint8_t le_bits(uint32_t index, uint32_t command) {
    // Clock c of the word sits in byte c / 4 at bit 7 - 2 * (c % 4). For example, command 3 with
    // index 3 covers clocks 13, 14 and 15, giving 0x2A.
    uint8_t bits = 0;
    for (uint32_t clock = index * 4; clock < index * 4 + 4; clock++) {
        if (clock >= 16 - command) bits |= (uint8_t)(0x80 >> (2 * (clock % 4)));
    }
    return bits;
}

inline void encode_word(uint8_t* out, uint16_t data) {
    out[0] = NIBBLE_SPREAD[data >> 12];
    out[1] = NIBBLE_SPREAD[(data >> 8) & 0xF];
    out[2] = NIBBLE_SPREAD[(data >> 4) & 0xF];
    out[3] = NIBBLE_SPREAD[data & 0xF];
}

}  // namespace

void front_display_gamma_lut_generate(uint16_t lut[256], uint8_t brightness, float gamma) {
    // Brightness above 100 counts as 100. At 50, scale is 32767, so entry 255 is 32767 and entry 0
    // is 0. The curve in between follows the power 1/gamma.
    const uint32_t percent = brightness > 100 ? 100 : brightness;
    const uint32_t scale = percent * 65535u / 100u;
    const float exponent = 1.0f / gamma;
    for (uint32_t i = 0; i < 256; i++) {
        const float value = (float)scale * powf((float)i / 255.0f, exponent);
        lut[i] = (uint16_t)value;
    }
}

void front_display_index_lut_generate(uint16_t lut[LED_DRIVER_SLOTS]) {
    // Each triple of consecutive slots takes columns 48, 24 and 0 of one row. For example, s = 0,
    // 1, 2 map to row 15 at x = 48, 24, 0. The rows run 15 down to 8, then 0 up to 7, over every
    // 16 triples. The column offset rises by one every 48 slots.
    for (uint32_t s = 0; s < LED_DRIVER_SLOTS; s++) {
        const uint32_t t = (s / 3) % 16;
        const uint32_t y = t < 8 ? 15 - t : t - 8;
        const uint32_t x = s / 48 + 48 - 24 * (s % 3);
        lut[s] = (uint16_t)(y * FRONT_DISPLAY_WIDTH + x);
    }
}

void led_driver_encode_cmd_16(uint8_t out[4], uint16_t data, uint8_t command) {
    encode_word(out, data);
    if (command == 0) return;
    // LE can cover at most one word, so the command is clamped to 16 clocks.
    const uint32_t clocks = command > 16 ? 16 : command;
    for (uint32_t i = 0; i < 4; i++) out[i] |= le_bits(i, clocks);
}

void led_driver_encode_pixel(uint8_t out[12], const uint8_t pixel[3], const uint16_t lut[256]) {
    // A black pixel is written as zeros without the three table look-ups.
    if ((pixel[0] | pixel[1] | pixel[2]) == 0) {
        memset(out, 0, LED_DRIVER_PIXEL_BYTES);
        return;
    }
    // The words follow the pixel's byte order: blue, green, red.
    encode_word(out, lut[pixel[0]]);
    encode_word(out + 4, lut[pixel[1]]);
    encode_word(out + 8, lut[pixel[2]]);
}

void led_driver_encode_buffer(uint8_t* out, const uint8_t* frame, const uint16_t gamma_lut[256],
                              const uint16_t index_lut[LED_DRIVER_SLOTS]) {
    for (uint32_t s = 0; s < LED_DRIVER_SLOTS; s++) {
        led_driver_encode_pixel(out + s * LED_DRIVER_PIXEL_BYTES, frame + 3u * index_lut[s],
                                gamma_lut);
    }
    // DataLatch: LE over the last clock of every transfer's last word.
    for (uint32_t t = 1; t <= LED_DRIVER_SLOTS / 3; t++) {
        out[t * LED_DRIVER_TRANSFER_BYTES - 1] |= le_bits(3, LedDriverCmdDataLatch);
    }
}

void led_driver_encode_empty_buffer(uint8_t* out) {
    memset(out, 0, LED_DRIVER_STREAM_SIZE);
    for (uint32_t t = 1; t <= LED_DRIVER_SLOTS / 3; t++) {
        out[t * LED_DRIVER_TRANSFER_BYTES - 1] |= le_bits(3, LedDriverCmdDataLatch);
    }
}

void led_driver_encode_reg_write(uint8_t* out, uint8_t command, uint16_t first, uint16_t second,
                                 uint16_t third) {
    // The layout is one Preactive word, then, for each chip, the words third, second and first.
    led_driver_encode_cmd_16(out, 0, LedDriverCmdPreactive);
    uint8_t* word = out + LED_DRIVER_WORD_BYTES;
    for (uint32_t chip = 0; chip < LED_DRIVER_CHIPS; chip++) {
        const uint16_t values[3] = {third, second, first};
        for (uint32_t v = 0; v < 3; v++, word += LED_DRIVER_WORD_BYTES) {
            encode_word(word, values[v]);
        }
    }
    // LE over the last `command` clocks of the whole write, spread over up to three words.
    const uint32_t last = LED_DRIVER_REG_WRITE_WORDS - 1;
    // For example, command 20 sets LE over all 16 clocks of the last word and the final 4 clocks
    // of the word before it.
    for (uint32_t k = 0; k < 3 && command > 16 * k; k++) {
        const uint32_t clocks = command - 16 * k > 16 ? 16 : command - 16 * k;
        uint8_t* w = out + (last - k) * LED_DRIVER_WORD_BYTES;
        for (uint32_t i = 0; i < 4; i++) w[i] |= le_bits(i, clocks);
    }
}
