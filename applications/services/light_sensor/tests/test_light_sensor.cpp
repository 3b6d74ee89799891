// The light sensor service: the moving mean and the level mapping as data, then the running
// service against the board's BH1730 model (readings, level events, queries, a silent sensor).
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "board/bh1730_model.h"
#include "board/i2c_bus.h"
#include "cli/cli.h"
#include "light_sensor/light_sensor.h"
#include "light_sensor/light_sensor_data.h"
#include "mirt/core/kernel.h"
#include "mirt/core/log.h"
#include "mirt/core/pubsub.h"
#include "mirt/core/record.h"
#include "mirt/core/thread.h"

namespace {

// With the defaults, anything at or below 10 lux, including negative values and NaN, gives 0, and
// anything at or above 10000 gives 10. 20 lux maps to 1.003, which rounds to 1.
TEST(LightSensorData, LevelsFromTheMean) {
    const LightSensorDataConfig config = light_sensor_data_default_config();
    const struct {
        float lux;
        uint8_t level;
    } cases[] = {
        {0.0f, 0},      {5.0f, 0}, {10.0f, 0}, {316.0f, 5}, {10000.0f, 10},
        {50000.0f, 10}, {NAN, 0},  {-3.0f, 0}, {20.0f, 1},  {1000.0f, 7},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(light_sensor_data_level(&config, c.lux), c.level) << c.lux;
    }
}

// After five readings of 100, a 5100 flash replaces one slot: (4 × 100 + 5100) / 5 = 1100.
TEST(LightSensorData, StartsAtTheMinimumAndAFlashMovesTheMeanByAFifth) {
    const LightSensorDataConfig config = light_sensor_data_default_config();
    LightSensorData data;
    light_sensor_data_init(&data, &config);
    EXPECT_FLOAT_EQ(data.lux_mean, 10.0f);
    EXPECT_FLOAT_EQ(data.lux_instant, 10.0f);
    EXPECT_EQ(data.light_level, 0);
    for (int i = 0; i < 5; i++) light_sensor_data_add(&data, 100.0f);
    EXPECT_FLOAT_EQ(data.lux_mean, 100.0f);
    light_sensor_data_add(&data, 5100.0f);
    EXPECT_FLOAT_EQ(data.lux_instant, 5100.0f);
    EXPECT_FLOAT_EQ(data.lux_mean, 100.0f + 5000.0f / 5);
    // The window forgets the flash after five more readings.
    for (int i = 0; i < 5; i++) light_sensor_data_add(&data, 100.0f);
    EXPECT_FLOAT_EQ(data.lux_mean, 100.0f);
}

// The running service, once per process (services never end).
class LightSensorService : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The static local makes this block run once per process. The CLI record exists before the
        // service starts, because the service registers its command. The model is attached and set
        // to 10 lux first, so the very first reading is 10 lux.
        static bool started = [] {
            mirt_record_init();
            mirt_log_add_handler(MirtLogHandler{on_log, nullptr});
            mirt_record_create(RECORD_CLI, cli_registry_alloc());
            board_bh1730_attach();
            board_light_set_lux(10.0);
            MirtThread* thread =
                mirt_thread_alloc_service("LightSensorSrv", 1024, light_sensor_srv, nullptr);
            mirt_thread_set_appid(thread, "light_sensor");
            mirt_thread_start(thread);
            auto* events = static_cast<MirtPubSub*>(mirt_record_open(RECORD_LIGHT_SENSOR_EVENTS));
            mirt_pubsub_subscribe(events, on_event, nullptr);
            return true;
        }();
        (void)started;
    }

    // Events and log lines can arrive while the test thread is reading, so both share one mutex.
    static void on_event(const void* message, void*) {
        const auto* event = static_cast<const LightSensorEvent*>(message);
        std::lock_guard<std::mutex> lock(mutex_);
        levels_.push_back(event->light_level);
    }

    // Returns a copy, so callers can iterate without holding the lock.
    static std::vector<uint8_t> levels() {
        std::lock_guard<std::mutex> lock(mutex_);
        return levels_;
    }

    // Waits (bounded) for the published level `level`; the levels seen so far.
    static bool wait_level(uint8_t level, uint32_t timeout_ms) {
        const uint32_t start = mirt_get_tick();
        // The unsigned subtraction still gives the elapsed time after the tick counter wraps.
        while (mirt_get_tick() - start < timeout_ms) {
            const std::vector<uint8_t> seen = levels();
            // Only the most recent published level counts, so passing through the level earlier
            // does not satisfy the wait.
            if (!seen.empty() && seen.back() == level) return true;
            mirt_delay_ms(20);
        }
        return false;
    }

    static void on_log(const uint8_t* data, size_t size, void*) {
        std::lock_guard<std::mutex> lock(mutex_);
        log_.append(reinterpret_cast<const char*>(data), size);
    }

    static size_t count_in_log(const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex_);
        size_t count = 0;
        // Each search restarts one character past the last match, so every occurrence is counted.
        for (size_t at = log_.find(text); at != std::string::npos; at = log_.find(text, at + 1))
            count++;
        return count;
    }

    static inline std::mutex mutex_;
    static inline std::string log_;
    static inline std::vector<uint8_t> levels_;
};

TEST_F(LightSensorService, FollowsTheLightAndPublishesOnlyChanges) {
    // 10 lux at start: level 0, published since the previous level starts at 10.
    ASSERT_TRUE(wait_level(0, 5000));
    board_light_set_lux(10000.0);
    // The mean needs up to five one-second readings to reach 10000, so the wait allows 10 s.
    ASSERT_TRUE(wait_level(10, 10000));
    EXPECT_NEAR(light_sensor_get_lux_instant(), 10000.0f, 2.0f);
    EXPECT_EQ(light_sensor_get_light_level(), 10);
    // Levels climb through the mean, one step at a time, never repeating a value in a row.
    const std::vector<uint8_t> seen = levels();
    // This holds because on_timer publishes only when the level differs from the previous one.
    for (size_t i = 1; i < seen.size(); i++) EXPECT_NE(seen[i], seen[i - 1]);
    uint16_t data0 = 0, data1 = 0;
    ASSERT_TRUE(light_sensor_get_raw_data(LightSensorLightWavelength600nm, &data0));
    ASSERT_TRUE(light_sensor_get_raw_data(LightSensorLightWavelength840nm, &data1));
    EXPECT_GT(data0, 0);
    // Seven matches no enum case, so the query returns false.
    EXPECT_FALSE(light_sensor_get_raw_data((LightSensorLightWavelength)7, &data0));
}

// The service is shared by the whole suite, so the test first drives the level to 10 itself. If
// level 10 was already the last one published, the wait returns at once.
TEST_F(LightSensorService, SilentSensorSkipsRoundsAndKeepsTheLevel) {
    board_light_set_lux(10000.0);
    ASSERT_TRUE(wait_level(10, 10000));
    const size_t before = levels().size();
    // From here on, both the timer's reads and direct queries fail.
    board_i2c_set_unresponsive(BOARD_BH1730_ADDRESS, true);
    board_light_set_lux(10.0);
    uint16_t raw = 0;
    EXPECT_FALSE(light_sensor_get_raw_data(LightSensorLightWavelength600nm, &raw));
    // Two rounds fail (each logs the failure): no event, the level and the mean stay.
    const float mean = light_sensor_get_lux();
    const size_t failures = count_in_log("Failed to read light sensor");
    const uint32_t start = mirt_get_tick();
    // Waits for two new failure log lines, giving up after 10 s.
    while (count_in_log("Failed to read light sensor") < failures + 2 &&
           mirt_get_tick() - start < 10000) {
        mirt_delay_ms(20);
    }
    ASSERT_GE(count_in_log("Failed to read light sensor"), failures + 2);
    // Failed rounds return before the data is updated, so no event is sent and the level and mean
    // stay as they were.
    EXPECT_EQ(levels().size(), before);
    EXPECT_EQ(light_sensor_get_light_level(), 10);
    EXPECT_FLOAT_EQ(light_sensor_get_lux(), mean);
    board_i2c_set_unresponsive(BOARD_BH1730_ADDRESS, false);
    // Once the sensor answers again, 10 lux readings replace the window over five rounds, and the
    // level falls to 0.
    ASSERT_TRUE(wait_level(0, 10000));
}

}  // namespace
