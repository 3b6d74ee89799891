// The status bar's widgets on a headless 160 x 80 L8 display, with the image files read from
// the asset image in the source tree: the column's place and order, and each indicator's
// reaction to its value.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "status_bar/status_bar_i.h"
#include "status_bar/status_bar_icons.h"
#include "ui/bar.h"
#include "ui/display.h"
#include "ui/image.h"
#include "ui/label.h"
#include "ui/ui.h"

namespace {

// One byte per pixel in L8, so the frame holds 160 x 80 = 12800 bytes.
constexpr int32_t kW = 160;
constexpr int32_t kH = 80;

// The default hooks are kept here so open_asset can hand its rewritten path to the default file
// opener.
ui_hooks g_default;

// "/ext/apps_assets/..." is the asset image in the source tree.
void* open_asset(const char* path) {
    const std::string prefix = "/ext/";
    std::string p = path;
    // Only a path starting with "/ext/" is rewritten: "/ext/apps_assets/x.bin" becomes
    // DRAVIK_ASSETS_DIR "/apps_assets/x.bin". Any other path passes through unchanged.
    if (p.rfind(prefix, 0) == 0) p = std::string(DRAVIK_ASSETS_DIR "/") + p.substr(prefix.size());
    return g_default.fs_open(p.c_str());
}

class StatusBarWidgets : public ::testing::Test {
protected:
    // The hooks must be in place before ui_init, and the buffer must be attached before any
    // refresh, so that drawing lands in frame_.
    void SetUp() override {
        g_default = ui_hooks_default();
        ui_hooks hooks = g_default;
        hooks.fs_open = open_asset;
        ui_init(&hooks);
        display_ = ui_display_create(kW, kH, ui_cf::L8);
        ui_display_set_buffer(display_, frame_.data(), frame_.size());
    }
    // Each test initialises and deinitialises the UI, so every test builds its own bar.
    void TearDown() override { ui_deinit(); }

    void build(bool usb, float volume) {
        status_bar_build(&bar_, ui_display_get_layer_sys(display_), usb, volume);
    }
    // Row-major index y * kW + x, so callers must keep x within 0-159 and y within 0-79.
    uint8_t pixel(int32_t x, int32_t y) const { return frame_[size_t(y) * kW + x]; }

    // Member initialisers run at construction, before SetUp, so frame_.data() is valid when SetUp
    // attaches it as the display buffer.
    std::vector<uint8_t> frame_ = std::vector<uint8_t>(size_t(kW) * kH);
    ui_display* display_ = nullptr;
    StatusBar bar_ = {};
};

TEST_F(StatusBarWidgets, ColumnStandsAtTheRightEdgeInItsOrder) {
    build(true, 0.5f);
    const ui_area column = ui_obj_get_coords(bar_.layout);
    // The column is 12 pixels wide at the right edge: x from 148 to 159, y from 0 to 79.
    EXPECT_EQ(column.x1, kW - 12);
    EXPECT_EQ(column.x2, kW - 1);
    EXPECT_EQ(column.y1, 0);
    EXPECT_EQ(column.y2, kH - 1);
    ui_obj* const order[] = {bar_.ble_status_indicator.image, bar_.wifi_status_indicator.image,
                             bar_.audio_status_indicator.image, bar_.usb_status_indicator.image,
                             bar_.battery_status_indicator.root};
    // The children must appear in exactly this order: BLE, Wi-Fi, sound, USB, then the battery's
    // root.
    for (int32_t i = 0; i < 5; i++) EXPECT_EQ(ui_obj_get_child(bar_.layout, i), order[i]) << i;
    EXPECT_EQ(ui_obj_get_coords(bar_.ble_status_indicator.image).y1, 2);  // top padding
    // Visible icons in the flow: 3 pixels apart, the images at their own sizes.
    const ui_area ble = ui_obj_get_coords(bar_.ble_status_indicator.image);
    const ui_area sound = ui_obj_get_coords(bar_.audio_status_indicator.image);
    const ui_area usb = ui_obj_get_coords(bar_.usb_status_indicator.image);
    // A hidden object takes no room in the flow, so the sound icon starts right after the BLE
    // icon's last row plus the 3-pixel gap.
    EXPECT_EQ(sound.y1, ble.y2 + 1 + 3);  // the Wi-Fi indicator is hidden at first
    EXPECT_EQ(usb.y1, sound.y2 + 1 + 3);
    EXPECT_EQ(usb.h(), 12);
    for (ui_obj* img : order) {
        // Only the four image indicators are checked for a load error; the battery's root is left
        // out.
        if (img != bar_.battery_status_indicator.root) {
            EXPECT_FALSE(ui_image_is_error(img));
        }
    }
    // The battery outside the flow, at the bottom: the percentage's line ends 1 pixel above it.
    const ui_area battery = ui_obj_get_coords(bar_.battery_status_indicator.battery);
    EXPECT_EQ(battery.w(), 8);
    EXPECT_EQ(battery.h(), 18);
    // With kH = 80 the root ends at row 78, one row above the bottom.
    EXPECT_EQ(ui_obj_get_coords(bar_.battery_status_indicator.root).y2, kH - 1 - 1);
    EXPECT_GT(battery.y1, usb.y2);
}

// The steps run in order on one bar, so each step also checks the change from the step before.
// Unknown hides the indicator and clears its source, and the next Connected must show it again.
TEST_F(StatusBarWidgets, WifiIndicatorFollowsTheState) {
    build(true, 0.5f);
    ui_obj* wifi = bar_.wifi_status_indicator.image;
    EXPECT_FALSE(ui_obj_is_visible(wifi));
    const struct {
        WifiState state;
        bool visible;
        const char* source;
    } steps[] = {
        {WifiStateConnecting, true, STATUS_BAR_WIFI_CONNECTING_IMAGE},
        {WifiStateConnected, true, STATUS_BAR_WIFI_IMAGE},
        {WifiStateReconnecting, true, STATUS_BAR_WIFI_CONNECTING_IMAGE},
        {WifiStateDisconnected, true, STATUS_BAR_WIFI_DISCONNECTED_IMAGE},
        {WifiStateUnknown, false, nullptr},
        {WifiStateConnected, true, STATUS_BAR_WIFI_IMAGE},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(int(step.state));
        status_bar_show_wifi(&bar_, step.state);
        EXPECT_EQ(ui_obj_is_visible(wifi), step.visible);
        if (step.visible) {
            ASSERT_NE(bar_.wifi_status_indicator.source, nullptr);
            EXPECT_STREQ(bar_.wifi_status_indicator.source, step.source);
            EXPECT_FALSE(ui_image_is_error(wifi));
        } else {
            EXPECT_EQ(bar_.wifi_status_indicator.source, nullptr);
        }
    }
}

TEST_F(StatusBarWidgets, SoundUsbAndBatteryFollowTheirValues) {
    // USB off and volume 0.0, so the USB icon starts hidden and the sound icon starts with the off
    // image.
    build(false, 0.0f);
    EXPECT_FALSE(ui_obj_is_visible(bar_.usb_status_indicator.image));
    status_bar_show_usb(&bar_, true);
    EXPECT_TRUE(ui_obj_is_visible(bar_.usb_status_indicator.image));

    StatusBarBatteryIndicator* battery = &bar_.battery_status_indicator;
    EXPECT_FALSE(ui_obj_is_visible(battery->charging));
    EXPECT_FALSE(ui_obj_is_visible(battery->error));
    EXPECT_TRUE(ui_obj_is_visible(battery->bar));
    // One call updates both the bar's value and the percentage label's text.
    status_bar_battery_set_charge(battery, 42);
    EXPECT_EQ(ui_bar_get_value(battery->bar), 42);
    EXPECT_STREQ(ui_label_get_text(battery->percent), "42");
    status_bar_battery_set_charging(battery, true);
    EXPECT_TRUE(ui_obj_is_visible(battery->charging));
    // An error hides the charge bar and shows the error object in its place.
    status_bar_battery_set_error(battery, true);
    EXPECT_FALSE(ui_obj_is_visible(battery->bar));
    EXPECT_TRUE(ui_obj_is_visible(battery->error));

    // Drawn: the sound-off icon's pixels differ from the sound-on icon's.
    ui_display_refresh(display_);
    const ui_area sound = ui_obj_get_coords(bar_.audio_status_indicator.image);
    // The rectangle of the sound icon is copied row by row so it can be compared after the volume
    // changes.
    std::vector<uint8_t> off;
    for (int32_t y = sound.y1; y <= sound.y2; y++)
        for (int32_t x = sound.x1; x <= sound.x2; x++) off.push_back(pixel(x, y));
    // A volume of 0.3 switches the icon to the on image, and the same rectangle is then sampled
    // again.
    status_bar_show_volume(&bar_, 0.3f);
    ui_display_refresh(display_);
    std::vector<uint8_t> on;
    for (int32_t y = sound.y1; y <= sound.y2; y++)
        for (int32_t x = sound.x1; x <= sound.x2; x++) on.push_back(pixel(x, y));
    EXPECT_NE(on, off);
    // The battery outline's top edge is drawn white.
    const ui_area outline = ui_obj_get_coords(battery->battery);
    // 255 is full white in L8. The row below the outline's top row is checked at both the left and
    // the right column.
    EXPECT_EQ(pixel(outline.x1, outline.y1 + 1), 255);
    EXPECT_EQ(pixel(outline.x2, outline.y1 + 1), 255);
}

}  // namespace
