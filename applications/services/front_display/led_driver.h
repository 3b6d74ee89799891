// The LED driver chips' serial format: 16-bit words with the LE command in the last clocks, the
// 3-chip register write, and the frame stream built from the gamma and pixel-order tables.
// Pure functions: no hardware, no state.
#pragma once

#include <cstddef>
#include <cstdint>

typedef enum : uint8_t {
    LedDriverCmdNone = 0,
    LedDriverCmdDataLatch = 1,
    LedDriverCmdWriteCfg5Dbg = 2,
    LedDriverCmdVsync = 3,
    LedDriverCmdWriteCfg1 = 4,
    LedDriverCmdReadCfg1 = 5,
    LedDriverCmdWriteCfg2 = 6,
    LedDriverCmdReadCfg2 = 7,
    LedDriverCmdWriteCfg3 = 8,
    LedDriverCmdReadCfg3 = 9,
    LedDriverCmdWriteCfg4 = 10,
    LedDriverCmdReadCfg4 = 11,
    LedDriverCmdEnOp = 12,
    LedDriverCmdDisOp = 13,
    LedDriverCmdPreactive = 14,
    LedDriverCmdMbist = 15,
} LedDriverCommand;

constexpr uint32_t FRONT_DISPLAY_WIDTH = 72;
constexpr uint32_t FRONT_DISPLAY_HEIGHT = 16;
constexpr uint32_t FRONT_DISPLAY_FRAME_SIZE = FRONT_DISPLAY_WIDTH * FRONT_DISPLAY_HEIGHT * 3;
constexpr uint32_t LED_DRIVER_CHIPS = 3;
constexpr uint32_t LED_DRIVER_SLOTS = FRONT_DISPLAY_WIDTH * FRONT_DISPLAY_HEIGHT;  // 1152
constexpr uint32_t LED_DRIVER_WORD_BYTES = 4;
constexpr uint32_t LED_DRIVER_PIXEL_BYTES = 3 * LED_DRIVER_WORD_BYTES;                     // 12
constexpr uint32_t LED_DRIVER_TRANSFER_BYTES = LED_DRIVER_CHIPS * LED_DRIVER_PIXEL_BYTES;  // 36
constexpr uint32_t LED_DRIVER_STREAM_SIZE = LED_DRIVER_SLOTS * LED_DRIVER_PIXEL_BYTES;     // 13824
constexpr uint32_t LED_DRIVER_REG_WRITE_WORDS = 1 + 3 * LED_DRIVER_CHIPS;
constexpr uint32_t LED_DRIVER_REG_WRITE_SIZE = LED_DRIVER_REG_WRITE_WORDS * LED_DRIVER_WORD_BYTES;
constexpr uint8_t LED_DRIVER_VSYNC_BYTE = 0xA8;  // LE high for 3 clocks, data 0
constexpr float FRONT_DISPLAY_GAMMA = 0.35f;

// 8-bit channel value to 16-bit PWM value at `brightness` percent (above 100 counts as 100).
void front_display_gamma_lut_generate(uint16_t lut[256], uint8_t brightness, float gamma);
// For each of the 1152 pixel slots of the stream, the pixel index y * 72 + x.
void front_display_index_lut_generate(uint16_t lut[LED_DRIVER_SLOTS]);

// One 16-bit word into 4 bytes; `command` clocks of LE at the end of the word (0 to 16).
void led_driver_encode_cmd_16(uint8_t out[4], uint16_t data, uint8_t command);
// One pixel (3 bytes in buffer order) into 12 bytes, LE low.
void led_driver_encode_pixel(uint8_t out[12], const uint8_t pixel[3], const uint16_t lut[256]);
// A whole frame (FRONT_DISPLAY_FRAME_SIZE bytes) into LED_DRIVER_STREAM_SIZE bytes.
void led_driver_encode_buffer(uint8_t* out, const uint8_t* frame, const uint16_t gamma_lut[256],
                              const uint16_t index_lut[LED_DRIVER_SLOTS]);
void led_driver_encode_empty_buffer(uint8_t* out);
// The register write of `command` with the three values (LED_DRIVER_REG_WRITE_SIZE bytes).
void led_driver_encode_reg_write(uint8_t* out, uint8_t command, uint16_t first, uint16_t second,
                                 uint16_t third);
