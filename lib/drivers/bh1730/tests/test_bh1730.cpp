// The BH1730 driver against the board's chip model on the I2C bus: register set-up, raw counts,
// the lux formula and a sensor that does not answer.
#include <gtest/gtest.h>

#include "board/bh1730_model.h"
#include "board/i2c_bus.h"
#include "drivers/bh1730/bh1730.h"

namespace {

class Bh1730Test : public ::testing::Test {
protected:
    // Re-attaches the model and makes it answer before each test, so an unresponsive state set by
    // one test does not carry over.
    void SetUp() override {
        board_bh1730_attach();
        board_i2c_set_unresponsive(BOARD_BH1730_ADDRESS, false);
    }
};

TEST(Bh1730Formula, FollowsTheDatasheetBands) {
    // Same integration-time scale the driver applies.
    const float scale = 102.6f / 102.5696f;
    struct Case {
        uint16_t data0, data1;
        float lux;
    } cases[] = {
        {0, 0, 0.0f},
        {0, 5000, 0.0f},                                        // no visible count: dark
        {1000, 100, (1.290f * 1000 - 2.733f * 100) * scale},    // r = 0.10
        {1000, 400, (0.795f * 1000 - 0.859f * 400) * scale},    // r = 0.40
        {1000, 800, (0.510f * 1000 - 0.345f * 800) * scale},    // r = 0.80
        {1000, 2000, (0.276f * 1000 - 0.130f * 2000) * scale},  // r = 2.00
        {1000, 2130, 0.0f},                                     // r = 2.13: out of band
        {1000, 60000, 0.0f},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(bh1730_lux_from_counts(c.data0, c.data1), c.lux, 1e-3)
            << c.data0 << "/" << c.data1;
    }
}

TEST_F(Bh1730Test, CountsReadZeroUntilPoweredThenFollowTheLight) {
    // Before init the chip idles: no conversion.
    board_light_set_lux(500);
    // Writes 0x00 to the control register directly through the board bus to power the chip down.
    // This bypasses the driver.
    uint8_t off[1] = {0x80 | BH1730_REG_CONTROL};
    const uint8_t power_down[2] = {off[0], 0x00};
    ASSERT_TRUE(board_i2c_transfer(BOARD_BH1730_ADDRESS, power_down, 2, nullptr, 0));
    // Starts at 1 so the check can tell a real zero read from an untouched variable.
    uint16_t raw = 1;
    ASSERT_TRUE(bh1730_read_raw(Bh1730ChannelData0, &raw));
    EXPECT_EQ(raw, 0);

    ASSERT_TRUE(bh1730_init());
    for (double lux : {0.0, 5.0, 10.0, 316.0, 1000.0, 10000.0, 20000.0}) {
        board_light_set_lux(lux);
        float measured = -1;
        ASSERT_TRUE(bh1730_read_lux(&measured));
        // Allows 1 lux plus 0.01 %, for example 3 lux at 20000 lux.
        EXPECT_NEAR(measured, lux, 1.0 + lux * 1e-4) << lux;
        uint16_t data0 = 0, data1 = 0;
        ASSERT_TRUE(bh1730_read_raw(Bh1730ChannelData0, &data0));
        ASSERT_TRUE(bh1730_read_raw(Bh1730ChannelData1, &data1));
        // Two single-channel reads fed into the formula must match the combined read at the same
        // light level.
        EXPECT_NEAR(bh1730_lux_from_counts(data0, data1), measured, 1e-3);
    }
}

TEST_F(Bh1730Test, ModelSaturatesAndFollowsGainAndTiming) {
    uint16_t d0 = 0, d1 = 0;
    // 1e7 lux drives DATA0 to the 16-bit maximum of 65535.
    board_bh1730_counts(1e7, 1, BH1730_TIMING_218, &d0, &d1);
    EXPECT_EQ(d0, 65535);
    uint16_t g1 = 0, g64 = 0, t_short = 0;
    board_bh1730_counts(10, 1, BH1730_TIMING_218, &g1, &d1);
    board_bh1730_counts(10, 64, BH1730_TIMING_218, &g64, &d1);
    board_bh1730_counts(10, 1, 0xED, &t_short, &d1);  // 19 cycles: half the integration time
    // 64 times the gain should give about 64 times the count. The 64-count slack absorbs rounding
    // of the gain-1 value.
    EXPECT_NEAR(g64, 64.0 * g1, 64.0);
    EXPECT_NEAR(t_short, g1 / 2.0, 1.0);
}

TEST_F(Bh1730Test, SilentSensorFailsEveryCall) {
    board_i2c_set_unresponsive(BOARD_BH1730_ADDRESS, true);
    float lux = 0;
    uint16_t raw = 0;
    EXPECT_FALSE(bh1730_init());
    EXPECT_FALSE(bh1730_read_lux(&lux));
    EXPECT_FALSE(bh1730_read_raw(Bh1730ChannelData0, &raw));
    board_i2c_set_unresponsive(BOARD_BH1730_ADDRESS, false);
    // Channel 2 is rejected by argument checking alone, even with the sensor answering.
    EXPECT_FALSE(bh1730_read_raw((Bh1730Channel)2, &raw));
}

}  // namespace
