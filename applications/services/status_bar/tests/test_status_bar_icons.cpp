// The status bar's choice of image for each Wi-Fi state and volume.
#include <gtest/gtest.h>

#include <cstring>

#include "status_bar/status_bar_icons.h"

namespace {

// Each case pairs a state with its expected path, where nullptr means the indicator is hidden; 77
// matches no enumerator and must also give nullptr.
TEST(StatusBarIcons, WifiStateSelectsTheImageOrHidesTheIndicator) {
    const struct {
        WifiState state;
        const char* image;
    } cases[] = {
        {WifiStateUnknown, nullptr},
        {WifiStateDisconnected, "/ext/apps_assets/status_bar/images/wifi_disconnected_8x8.bin"},
        {WifiStateConnected, "/ext/apps_assets/status_bar/images/wifi_8x8.bin"},
        {WifiStateConnecting, "/ext/apps_assets/status_bar/images/wifi_connecting_8x8.bin"},
        {WifiStateDisconnecting, "/ext/apps_assets/status_bar/images/wifi_connecting_8x8.bin"},
        {WifiStateReconnecting, "/ext/apps_assets/status_bar/images/wifi_connecting_8x8.bin"},
        {static_cast<WifiState>(77), nullptr},
    };
    for (const auto& c : cases) {
        // Labels any failure in this iteration with the state's number, because the cases share
        // one loop.
        SCOPED_TRACE(int(c.state));
        const char* image = status_bar_wifi_image(c.state);
        if (c.image == nullptr) {
            EXPECT_EQ(image, nullptr);
        } else {
            // On a null result ASSERT_NE ends the whole test, so EXPECT_STREQ only compares a real
            // path.
            ASSERT_NE(image, nullptr);
            EXPECT_STREQ(image, c.image);
        }
    }
}

// Only exactly 0.0 selects the off image; even 0.01 already gives the on image.
TEST(StatusBarIcons, SoundIsOffOnlyAtZeroVolume) {
    const struct {
        float volume;
        const char* image;
    } cases[] = {
        {0.0f, "/ext/apps_assets/status_bar/images/sound_off_8x8.bin"},
        {0.01f, "/ext/apps_assets/status_bar/images/sound_on_8x8.bin"},
        {1.0f, "/ext/apps_assets/status_bar/images/sound_on_8x8.bin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.volume);
        EXPECT_STREQ(status_bar_sound_image(c.volume), c.image);
    }
}

}  // namespace
