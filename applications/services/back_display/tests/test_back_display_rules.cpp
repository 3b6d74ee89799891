// The back display's conversion, contrast rules and sleep-holder count.
#include <gtest/gtest.h>

#include <vector>

#include "back_display/back_display_rules.h"

namespace {

TEST(BackDisplayConvert, PairsPackLowNibbleFirst) {
    // 160 x 80 L8 bytes pack into 6400 L4 bytes. The 0xAA fill shows that every output byte gets
    // written.
    std::vector<uint8_t> l8(160 * 80, 0), l4(6400, 0xAA);
    buffer_l8_to_l4(l8.data(), l4.data(), l8.size());
    EXPECT_EQ(l4, std::vector<uint8_t>(6400, 0));
    l8[0] = 0x10;
    l8[1] = 0xF0;
    l8[158] = 0xFF;
    l8[159] = 0x2F;
    buffer_l8_to_l4(l8.data(), l4.data(), l8.size());
    // 0x10 gives low nibble 1 and 0xF0 gives high nibble F, so 0xF1.
    EXPECT_EQ(l4[0], 0xF1);
    // Pixels 158 and 159 pack into byte 79, the row's last: 0xFF gives low F and 0x2F gives high
    // 2, so 0x2F.
    EXPECT_EQ(l4[79], 0x2F);
    // Byte 1 comes from the untouched zero pixels 2 and 3.
    EXPECT_EQ(l4[1], 0);
}

TEST(BackDisplayContrast, OverrideAndLightLevel) {
    // These are 7.1433773 * 1.3242648^level, truncated.
    const uint8_t levels[] = {7, 9, 12, 16, 21, 29, 38, 51, 67, 89, 118};
    for (uint32_t l = 0; l <= 10; l++) {
        EXPECT_EQ(back_display_sensor_level_to_contrast(l), levels[l]) << l;
    }
    // Levels above 10 count as 10.
    EXPECT_EQ(back_display_sensor_level_to_contrast(40), 118);
    EXPECT_EQ(back_display_brightness_to_contrast(0), 1);
    EXPECT_EQ(back_display_brightness_to_contrast(100), 118);
    EXPECT_EQ(back_display_contrast(255, back_display_sensor_level_to_contrast(4)), 21);
    // Brightness 50 gives 5850 / 100 + 1 = 59, whatever the sensor's contrast is.
    EXPECT_EQ(back_display_contrast(50, 7), 59);
    EXPECT_EQ(back_display_contrast(50, 118), 59);
}

TEST(BackDisplayContrast, OverridesOutOfRangeAreClamped) {
    // 200 and 254 end up as 118, like brightness 100, and -5 ends up as 1, like brightness 0.
    EXPECT_EQ(back_display_contrast(200, 7), 118);
    EXPECT_EQ(back_display_contrast(-5, 7), 1);
    EXPECT_EQ(back_display_contrast(254, 7), 118);
}

TEST(BackDisplaySleep, HoldersCountAndNeverUnderflow) {
    uint32_t holders = 0;
    EXPECT_FALSE(back_display_sleep_holders_update(&holders, false));
    EXPECT_EQ(holders, 0u);
    EXPECT_TRUE(back_display_sleep_holders_update(&holders, true));
    EXPECT_TRUE(back_display_sleep_holders_update(&holders, true));
    EXPECT_TRUE(back_display_sleep_holders_update(&holders, false));
    EXPECT_EQ(holders, 1u);  // two sleeps and one wake: still asleep
    EXPECT_TRUE(back_display_sleep_holders_update(&holders, false));
    // A release at zero fails and leaves the count at 0.
    EXPECT_FALSE(back_display_sleep_holders_update(&holders, false));
    EXPECT_EQ(holders, 0u);
}

}  // namespace
