// The LED driver stream: words, commands, pixel order, gamma table and the transfer rules.
#include <gtest/gtest.h>

#include <vector>

#include "front_display/display_common.h"
#include "front_display/front_display.h"
#include "front_display/front_display_flow.h"
#include "front_display/led_driver.h"

namespace {

// Reads back the SDI bits and LE bits of one encoded word.
void decode_word(const uint8_t* bytes, uint16_t* data, uint16_t* le) {
    *data = 0;
    *le = 0;
    // Each byte holds four clocks as two-bit pairs, with the first clock in the top pair. Within a
    // pair, bit 0 is SDI and bit 1 is LE. Bits are shifted in MSB first, so clock 0 ends up as bit
    // 15 of both results.
    for (int clock = 0; clock < 16; clock++) {
        // Clock 5, for example, is byte 1 shifted right by 4, which leaves that byte's bits 5 and
        // 4 at the bottom.
        const uint8_t pair = (uint8_t)(bytes[clock / 4] >> (6 - 2 * (clock % 4)));
        *data = (uint16_t)((*data << 1) | (pair & 1));
        *le = (uint16_t)((*le << 1) | ((pair >> 1) & 1));
    }
}

TEST(LedDriverWord, DataBitsAndLatchClocks) {
    struct Case {
        uint16_t data;
        uint8_t command;
        uint16_t le;
    };
    // A command of n sets LE on the last n clocks only, so le reads (1 << n) - 1: 3 gives 0x0007
    // and 14 gives 0x3FFF. Whatever the command, the data must come back unchanged.
    const Case cases[] = {
        {0x0000, 0, 0x0000}, {0xFFFF, 0, 0x0000},  {0xA5C3, 1, 0x0001},
        {0x1234, 3, 0x0007}, {0x8001, 14, 0x3FFF}, {0x7FFE, 16, 0xFFFF},
    };
    for (const Case& c : cases) {
        uint8_t out[4];
        led_driver_encode_cmd_16(out, c.data, c.command);
        uint16_t data, le;
        decode_word(out, &data, &le);
        EXPECT_EQ(data, c.data) << "command " << (int)c.command;
        EXPECT_EQ(le, c.le) << "command " << (int)c.command;
    }
}

TEST(LedDriverGamma, TableAtFullAndPartialBrightness) {
    uint16_t lut[256];
    front_display_gamma_lut_generate(lut, 100, FRONT_DISPLAY_GAMMA);
    // Fixed points at 100 percent and gamma 0.35. Inputs up to 5 give 0, and 255 reaches the full
    // 65535.
    const std::pair<int, uint16_t> points[] = {{0, 0},       {5, 0},      {6, 1},     {8, 3},
                                               {16, 24},     {32, 174},   {64, 1262}, {128, 9146},
                                               {192, 29131}, {255, 65535}};
    for (auto [i, v] : points) EXPECT_EQ(lut[i], v) << "i " << i;
    uint16_t half[256];
    front_display_gamma_lut_generate(half, 50, FRONT_DISPLAY_GAMMA);
    // At 50 percent the top entry is 50 * 65535 / 100 = 32767, and no entry may exceed the
    // full-brightness one.
    EXPECT_EQ(half[255], 50 * 65535 / 100);
    for (int i = 1; i < 256; i++) EXPECT_LE(half[i], lut[i]);
    uint16_t over[256];
    // 200 percent counts as 100, so the table must match the full one entry for entry.
    front_display_gamma_lut_generate(over, 200, FRONT_DISPLAY_GAMMA);
    EXPECT_EQ(std::vector<uint16_t>(over, over + 256), std::vector<uint16_t>(lut, lut + 256));
}

TEST(LedDriverOrder, FirstAndLastSlotsAndCoverage) {
    uint16_t lut[LED_DRIVER_SLOTS];
    front_display_index_lut_generate(lut);
    // Slot 0 is pixel 1128 and the last slot is pixel 7 * 72 + 23 = 527. Every index must then
    // appear exactly once, so the table is a permutation of 0 to 1151.
    EXPECT_EQ(lut[0], 15 * 72 + 48);                    // row 15, column 48 first
    EXPECT_EQ(lut[LED_DRIVER_SLOTS - 1], 7 * 72 + 23);  // row 7, column 23 last
    std::vector<int> seen(LED_DRIVER_SLOTS, 0);
    for (uint32_t s = 0; s < LED_DRIVER_SLOTS; s++) seen[lut[s]]++;
    for (uint32_t p = 0; p < LED_DRIVER_SLOTS; p++) EXPECT_EQ(seen[p], 1) << "pixel " << p;
}

TEST(LedDriverFrame, BlackFrameHasOnlyLatchBits) {
    uint16_t gamma[256], index[LED_DRIVER_SLOTS];
    front_display_gamma_lut_generate(gamma, 100, FRONT_DISPLAY_GAMMA);
    front_display_index_lut_generate(index);
    // The output is prefilled with 0xEE, so any byte the encoder leaves unwritten shows up as
    // stray set bits.
    std::vector<uint8_t> frame(FRONT_DISPLAY_FRAME_SIZE, 0), out(LED_DRIVER_STREAM_SIZE, 0xEE);
    led_driver_encode_buffer(out.data(), frame.data(), gamma, index);
    int set_bits = 0;
    for (size_t i = 0; i < out.size(); i++) {
        set_bits += __builtin_popcount(out[i]);
        if (out[i] != 0) {
            // A black frame has every data bit 0, so a set bit may only sit in the last byte of
            // each 36-byte transfer (three chips times one 12-byte pixel), where the latch clocks
            // fall.
            EXPECT_EQ(i % LED_DRIVER_TRANSFER_BYTES, LED_DRIVER_TRANSFER_BYTES - 1);
        }
    }
    // 384 is the transfer count, 13824 / 36, which matches one LE bit per transfer.
    EXPECT_EQ(set_bits, 384);
    std::vector<uint8_t> empty(LED_DRIVER_STREAM_SIZE, 0xEE);
    led_driver_encode_empty_buffer(empty.data());
    // The empty-buffer encoder must give exactly the stream of an all-black frame.
    EXPECT_EQ(empty, out);
}

TEST(LedDriverFrame, PixelWordsCarryGammaValuesInBufferOrder) {
    uint16_t gamma[256], index[LED_DRIVER_SLOTS];
    front_display_gamma_lut_generate(gamma, 100, FRONT_DISPLAY_GAMMA);
    front_display_index_lut_generate(index);
    std::vector<uint8_t> frame(FRONT_DISPLAY_FRAME_SIZE, 0), out(LED_DRIVER_STREAM_SIZE);
    const uint32_t pixel = 15 * 72 + 48;  // the first slot
    frame[pixel * 3 + 0] = 64;
    frame[pixel * 3 + 1] = 128;
    frame[pixel * 3 + 2] = 255;
    led_driver_encode_buffer(out.data(), frame.data(), gamma, index);
    // The table points for 64, 128 and 255. They fill the slot's first three words in the frame's
    // byte order, with LE low.
    const uint16_t expected[3] = {1262, 9146, 65535};
    for (int w = 0; w < 3; w++) {
        uint16_t data, le;
        decode_word(out.data() + 4 * w, &data, &le);
        EXPECT_EQ(data, expected[w]);
        EXPECT_EQ(le, 0);
    }
}

TEST(LedDriverRegister, WriteLayoutAndLatchPlacement) {
    uint8_t out[LED_DRIVER_REG_WRITE_SIZE];
    // The preactive word comes first. The nine words after it hold the values once per chip, third
    // value first, and only the last word carries the write command's LE clocks (WriteCfg2 is 6,
    // so 0x003F).
    led_driver_encode_reg_write(out, LedDriverCmdWriteCfg2, 0x7FFF, 0x73FF, 0x5FFF);
    uint16_t data, le;
    decode_word(out, &data, &le);
    EXPECT_EQ(data, 0);
    EXPECT_EQ(le, 0x3FFF);                                  // Preactive: 14 clocks
    const uint16_t per_chip[3] = {0x5FFF, 0x73FF, 0x7FFF};  // third, second, first
    for (int w = 1; w < 10; w++) {
        decode_word(out + 4 * w, &data, &le);
        EXPECT_EQ(data, per_chip[(w - 1) % 3]) << "word " << w;
        EXPECT_EQ(le, w == 9 ? 0x003F : 0) << "word " << w;
    }
    // A command longer than one word spills into the words before.
    led_driver_encode_reg_write(out, 20, 1, 2, 3);
    // Of the 20 clocks, 16 fill the last word's LE and the remaining 4 end word 8, giving 0x000F.
    decode_word(out + 4 * 9, &data, &le);
    EXPECT_EQ(le, 0xFFFF);
    decode_word(out + 4 * 8, &data, &le);
    EXPECT_EQ(le, 0x000F);
}

TEST(FrontDisplayBrightness, RuleAndLevels) {
    const uint8_t levels[] = {25, 25, 28, 31, 37, 43, 52, 61, 73, 85, 100};
    for (uint32_t l = 0; l <= 10; l++) {
        EXPECT_EQ(front_display_light_sensor_level_to_brightness(l), levels[l]) << l;
    }
    // A stored 255 follows the sensor level, and level 12, past the table, gives 100. Any other
    // stored value is used as it is.
    EXPECT_EQ(front_display_get_brightness(255, 0), 25);
    EXPECT_EQ(front_display_get_brightness(255, 12), 100);
    EXPECT_EQ(front_display_get_brightness(40, 0), 40);
    EXPECT_EQ(front_display_get_brightness(40, 10), 40);
}

TEST(FrontDisplayBrightness, StoredValuesAreClamped) {
    // Values 0 to 100 and 255 are kept, anything else above 100 becomes 100, and negatives become
    // 0.
    const std::pair<int32_t, uint8_t> cases[] = {{0, 0},     {55, 55},   {100, 100}, {255, 255},
                                                 {101, 100}, {254, 100}, {-7, 0},    {100000, 100}};
    for (auto [stored, expected] : cases) {
        EXPECT_EQ(display_brightness_sanitize(stored), expected) << stored;
    }
}

// Changes during a transfer yield no id. After the first transfer is done, one new id covers all
// of them, and after that nothing is pending.
TEST(FrontDisplayFlow, FramesDuringATransferMergeIntoOne) {
    FrontDisplayFlow flow = {};
    front_display_flow_started(&flow);
    const uint32_t first = front_display_flow_next(&flow);
    ASSERT_NE(first, 0u);
    for (int i = 0; i < 3; i++) {
        front_display_flow_changed(&flow);
        EXPECT_EQ(front_display_flow_next(&flow), 0u);
    }
    EXPECT_TRUE(front_display_flow_done(&flow, first));
    const uint32_t second = front_display_flow_next(&flow);
    EXPECT_NE(second, 0u);
    EXPECT_NE(second, first);
    EXPECT_TRUE(front_display_flow_done(&flow, second));
    EXPECT_EQ(front_display_flow_next(&flow), 0u);
}

TEST(FrontDisplayFlow, DisabledOnlyStoresAndStaleCompletionIsIgnored) {
    FrontDisplayFlow flow = {};
    front_display_flow_changed(&flow);
    EXPECT_EQ(front_display_flow_next(&flow), 0u);  // not started: the frame waits
    front_display_flow_started(&flow);
    const uint32_t before_stop = front_display_flow_next(&flow);
    ASSERT_NE(before_stop, 0u);
    front_display_flow_stopped(&flow);
    front_display_flow_started(&flow);
    const uint32_t after_start = front_display_flow_next(&flow);
    ASSERT_NE(after_start, 0u);
    // The stale completion is rejected and leaves the current transfer in progress; only the
    // current id ends it.
    EXPECT_FALSE(front_display_flow_done(&flow, before_stop));  // left over from before the stop
    EXPECT_TRUE(flow.send_in_progress);
    EXPECT_TRUE(front_display_flow_done(&flow, after_start));
    EXPECT_FALSE(flow.send_in_progress);
}

}  // namespace
