// The LED matrix model fed with the driver's own stream: what the firmware sends is what the
// panel shows, and streams that break the chips' rules show as broken pictures.
#include <gtest/gtest.h>

#include <vector>

#include "board/led_matrix.h"
#include "front_display/front_display_driver.h"
#include "front_display/led_driver.h"

namespace {

// Holds a matrix model together with the same gamma and index tables the driver encodes with, plus
// a buffer sized for one whole encoded frame.
struct Rig {
    LedMatrix matrix;
    uint16_t gamma[256];
    uint16_t index[LED_DRIVER_SLOTS];
    std::vector<uint8_t> stream = std::vector<uint8_t>(LED_DRIVER_STREAM_SIZE);

    // The matrix is powered at construction, since a powered-off matrix keeps nothing, as
    // PowerLossForgetsEverything shows.
    explicit Rig(uint8_t brightness = 100) {
        front_display_gamma_lut_generate(gamma, brightness, FRONT_DISPLAY_GAMMA);
        front_display_index_lut_generate(index);
        matrix.set_power(true);
    }
    // Each register write is clocked in and then closed with end_of_burst, so the model sees one
    // complete transfer per write.
    void write_reg(uint8_t command, uint16_t a, uint16_t b, uint16_t c) {
        uint8_t out[LED_DRIVER_REG_WRITE_SIZE];
        led_driver_encode_reg_write(out, command, a, b, c);
        matrix.clock_bytes(out, sizeof out);
        matrix.end_of_burst();
    }
    // Order: Cfg1, Cfg2, then EnOp, which the model needs before anything lights; the scan table
    // is set last.
    void configure() {
        write_reg(LedDriverCmdWriteCfg1, 0x1730, 0x1730, 0x1730);
        write_reg(LedDriverCmdWriteCfg2, 0x7FFF, 0x73FF, 0x5FFF);
        write_reg(LedDriverCmdEnOp, 0, 0, 0);
        matrix.set_scan_table(FRONT_DISPLAY_SCAN_ORDER, FRONT_DISPLAY_SCAN_TABLE_SIZE);
    }
    // Encodes the frame through the gamma and index tables and clocks the whole stream as one
    // burst.
    void send(const std::vector<uint8_t>& frame) {
        led_driver_encode_buffer(stream.data(), frame.data(), gamma, index);
        matrix.clock_bytes(stream.data(), stream.size());
        matrix.end_of_burst();
    }
    // Clocks only the first half of the encoded stream, for the case where a frame stops partway.
    void led_half(const std::vector<uint8_t>& frame) {
        led_driver_encode_buffer(stream.data(), frame.data(), gamma, index);
        matrix.clock_bytes(stream.data(), stream.size() / 2);
        matrix.end_of_burst();
    }
};

// Every pixel different: a gradient over x, y and colour.
std::vector<uint8_t> pattern() {
    std::vector<uint8_t> frame(FRONT_DISPLAY_FRAME_SIZE);
    // p walks the slots in rows of 72. For example, p = 75 gives x = 3 and y = 1, so blue is 19,
    // green is 20 and red is 8. The largest values, 223, 230 and 172, still fit in a byte.
    for (uint32_t p = 0; p < LED_DRIVER_SLOTS; p++) {
        const uint32_t x = p % 72, y = p / 72;
        frame[p * 3 + 0] = (uint8_t)(x * 3 + 10);   // blue
        frame[p * 3 + 1] = (uint8_t)(y * 15 + 5);   // green
        frame[p * 3 + 2] = (uint8_t)((x + y) * 2);  // red
    }
    return frame;
}

// Colour index 0 is red, taken from frame byte 2, and index 2 is blue, taken from byte 0. Every
// mismatch is counted, but only the first five are reported.
void expect_shows(const Rig& rig, const std::vector<uint8_t>& frame) {
    int wrong = 0;
    for (int y = 0; y < 16; y++) {
        for (int x = 0; x < 72; x++) {
            const uint8_t* px = &frame[(y * 72 + x) * 3];
            const uint16_t want[3] = {rig.gamma[px[2]], rig.gamma[px[1]], rig.gamma[px[0]]};
            for (int c = 0; c < 3; c++) {
                if (rig.matrix.pwm_at(x, y, c) != want[c] && wrong++ < 5) {
                    ADD_FAILURE() << "x " << x << " y " << y << " colour " << c << ": "
                                  << rig.matrix.pwm_at(x, y, c) << " want " << want[c];
                }
            }
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST(LedMatrixModel, ShowsTheEncodedFrameWithGamma) {
    for (uint8_t brightness : {100, 40}) {
        Rig rig(brightness);
        rig.configure();
        const auto frame = pattern();
        rig.send(frame);
        expect_shows(rig, frame);
        const auto rgb = rig.matrix.render_rgb();
        const uint8_t* px = &frame[(3 * 72 + 70) * 3];
        // render_rgb is expected to scale 16-bit PWM to 8 bits with rounding. For example, 65535
        // gives 255 and 32768 gives (8355840 + 32767) / 65535 = 128. The check uses red at x = 70,
        // y = 3.
        EXPECT_EQ(rgb[(3 * 72 + 70) * 3 + 0], (rig.gamma[px[2]] * 255 + 32767) / 65535);
    }
}

TEST(LedMatrixModel, ConfigurationRegistersAreDecoded) {
    Rig rig;
    rig.configure();
    // Each of the three chips must hold the same configuration, since every write is sent to all
    // of them.
    for (int chip = 0; chip < 3; chip++) {
        // Stored per colour word as third, second, first.
        EXPECT_EQ(rig.matrix.chip(chip).cfg[2][0], 0x5FFF);
        EXPECT_EQ(rig.matrix.chip(chip).cfg[2][1], 0x73FF);
        EXPECT_EQ(rig.matrix.chip(chip).cfg[2][2], 0x7FFF);
        EXPECT_EQ(rig.matrix.chip(chip).cfg[1][0], 0x1730);
        EXPECT_TRUE(rig.matrix.chip(chip).operating);
    }
}

TEST(LedMatrixModel, BrokenStreamsShowBrokenPictures) {
    const auto frame = pattern();
    {  // No EnOp: dark.
        Rig rig;
        rig.write_reg(LedDriverCmdWriteCfg1, 0x1730, 0x1730, 0x1730);
        rig.matrix.set_scan_table(FRONT_DISPLAY_SCAN_ORDER, FRONT_DISPLAY_SCAN_TABLE_SIZE);
        rig.send(frame);
        EXPECT_EQ(rig.matrix.render_rgb(), std::vector<uint8_t>(72 * 16 * 3, 0));
    }
    {  // Scan output off (table all 0x20): dark.
        Rig rig;
        rig.configure();
        const std::vector<uint8_t> off(24, 0x20);
        rig.matrix.set_scan_table(off.data(), off.size());
        rig.send(frame);
        EXPECT_EQ(rig.matrix.render_rgb(), std::vector<uint8_t>(72 * 16 * 3, 0));
    }
    {  // A configuration write without Preactive is not taken.
        Rig rig;
        uint8_t out[LED_DRIVER_REG_WRITE_SIZE];
        led_driver_encode_reg_write(out, LedDriverCmdWriteCfg1, 0x1730, 0x1730, 0x1730);
        // Starting four bytes into the encoded write leaves out its leading bytes, so cfg[1][0] is
        // expected to keep its power-on value of zero.
        rig.matrix.clock_bytes(out + 4, sizeof out - 4);
        rig.matrix.end_of_burst();
        EXPECT_EQ(rig.matrix.chip(0).cfg[1][0], 0);
    }
    {  // A byte lost inside a transfer corrupts what that transfer latches.
        Rig rig;
        rig.configure();
        led_driver_encode_buffer(rig.stream.data(), frame.data(), rig.gamma, rig.index);
        // Removing byte 40 shifts every later byte of this burst by one. Only one value is
        // expected to be wrong, blue at x = 48, y = 14, because the chips realign at the next
        // latch.
        rig.stream.erase(rig.stream.begin() + 40);
        rig.matrix.clock_bytes(rig.stream.data(), rig.stream.size());
        rig.matrix.end_of_burst();
        int wrong = 0;
        for (int p = 0; p < 72 * 16; p++) {
            const uint8_t* px = &frame[p * 3];
            for (int c = 0; c < 3; c++) {
                wrong += rig.matrix.pwm_at(p % 72, p / 72, c) != rig.gamma[px[2 - c]];
            }
        }
        // The chips realign at the next latch: only the damaged transfer's far word is wrong.
        EXPECT_EQ(wrong, 1);
        EXPECT_NE(rig.matrix.pwm_at(48, 14, 2), rig.gamma[frame[(14 * 72 + 48) * 3]]);
    }
    {  // Half a frame is not shown until a Vsync; the Vsync restarts the write position.
        Rig rig;
        rig.configure();
        rig.send(frame);
        auto changed = frame;
        // Only blue of pixel 0 changes. Half a stream without a following Vsync must leave the
        // first frame on show.
        changed[0] = 200;
        rig.led_half(changed);
        expect_shows(rig, frame);
    }
}

TEST(LedMatrixModel, PowerLossForgetsEverything) {
    Rig rig;
    rig.configure();
    rig.send(pattern());
    rig.matrix.set_power(false);
    rig.matrix.set_power(true);
    // After the power cycle the chip is no longer operating and the picture is dark, so configure
    // has to be sent again.
    EXPECT_FALSE(rig.matrix.chip(0).operating);
    EXPECT_EQ(rig.matrix.render_rgb(), std::vector<uint8_t>(72 * 16 * 3, 0));
}

}  // namespace
