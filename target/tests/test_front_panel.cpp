// The front display driver on the board's front panel: start-up, warm-up, and frame transfers
// synchronised to the scan, through the real link, scan and interrupt models.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "board/front_panel.h"
#include "front_display/front_display_driver.h"
#include "front_display/led_driver.h"
#include "mirt/core/kernel.h"
#include "mirt_hal/display_power.h"

namespace {

// g_mutex guards g_done, because the driver's update callback appends tags while the test thread
// scans the list in wait_done.
std::mutex g_mutex;
std::vector<uint32_t> g_done;

// The update callback handed to the driver records each reported tag so the test can wait for a
// particular transfer. Its context argument is ignored because the test registers nullptr.
void on_done(void*, uint32_t tag) {
    std::lock_guard lock(g_mutex);
    g_done.push_back(tag);
}

// Polls up to 3000 times with a 1 ms delay between tries, so it gives up after about three
// seconds. The lock is dropped before each delay so that the callback can append in the meantime.
bool wait_done(uint32_t tag) {
    for (int waited = 0; waited < 3000; waited++) {
        {
            std::lock_guard lock(g_mutex);
            for (uint32_t t : g_done) {
                if (t == tag) return true;
            }
        }
        mirt_delay_ms(1);
    }
    return false;
}

// Fills every pixel with one colour, stored per pixel as blue, green, red. For example, solid(0,
// 0, 255) is pure red. The loop steps by 3, so FRONT_DISPLAY_FRAME_SIZE is taken to be a multiple
// of 3.
std::vector<uint8_t> solid(uint8_t b, uint8_t g, uint8_t r) {
    std::vector<uint8_t> frame(FRONT_DISPLAY_FRAME_SIZE);
    for (size_t p = 0; p < frame.size(); p += 3) {
        frame[p] = b;
        frame[p + 1] = g;
        frame[p + 2] = r;
    }
    return frame;
}

TEST(FrontPanelDriver, EveryFrameAfterTheWarmUpReportsDoneAndShows) {
    // Set-up order is power pin, power on, scan, then driver init and callback, and only then
    // start; teardown undoes scan, driver and power.
    mirt_hal_display_power_pin_init();
    mirt_hal_display_power_enable();
    front_display_scan_init();
    front_display_driver_init(100);
    front_display_driver_set_update_callback(on_done, nullptr);
    ASSERT_TRUE(front_display_driver_start());
    // By the time start returns, the test expects exactly the warm-up transfers to have run, and
    // none of them reported through the callback.
    EXPECT_EQ(front_display_driver_get_refresh_count(), FRONT_DISPLAY_WARMUP_TRANSFERS);
    {
        std::lock_guard lock(g_mutex);
        EXPECT_TRUE(g_done.empty());  // warm-up transfers are not reported
    }
    const std::vector<uint8_t> frames[] = {solid(0, 0, 255), solid(0, 255, 0), solid(255, 0, 0)};
    for (uint32_t tag = 1; tag <= 3; tag++) {
        const std::vector<uint8_t>& frame = frames[tag - 1];
        // Each frame gets its own tag, 1 to 3, so wait_done matches the report for that transfer
        // rather than an earlier one.
        front_display_driver_send_frame(frame.data(), tag);
        ASSERT_TRUE(wait_done(tag)) << "transfer " << tag << " never reported done";
        // The panel shows the frame (red, green, blue order in the picture).
        const std::vector<uint8_t> rgb = board_front_panel_rgb();
        for (size_t p = 0; p < rgb.size(); p += 3) {
            // The picture is RGB while the frame is BGR, so picture byte p is checked against
            // frame byte p+2, and the reverse. Green sits in the middle of both and compares in
            // place.
            ASSERT_EQ(rgb[p], frame[p + 2]) << "pixel " << p / 3;
            ASSERT_EQ(rgb[p + 1], frame[p + 1]);
            ASSERT_EQ(rgb[p + 2], frame[p]);
        }
    }
    front_display_scan_deinit();
    front_display_driver_deinit();
    mirt_hal_display_power_disable();
}

}  // namespace
