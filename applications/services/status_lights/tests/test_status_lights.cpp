// The status lights: the 12-byte commands and the automatic brightness as data, the stored
// brightness as read at start, then the running service sending to the board's co-processor
// model over the link while light levels arrive on a light sensor channel of the test's own.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>

#include "applications/services/storage/tests/storage_fixture.h"
#include "cli/cli.h"
#include "coprocessor/coprocessor.h"
#include "intercom/tests/intercom_test_support.h"
#include "light_sensor/light_sensor.h"
#include "status_lights/status_lights.h"
#include "status_lights/status_lights_command.h"
#include "status_lights/status_lights_i.h"

namespace {

TEST(StatusLightsCommand, LayoutOfBothCommands) {
    uint8_t command[STATUS_LIGHTS_COMMAND_SIZE];
    status_lights_command_preset(command, StatusLightsPresetBlink, {0x11, 0x22, 0x33, 0x44});
    const uint8_t preset[STATUS_LIGHTS_COMMAND_SIZE] = {4, 0x11, 0x22, 0x33, 0x44, 0,
                                                        0, 0,    0,    0,    0,    0};
    EXPECT_EQ(0, memcmp(command, preset, sizeof preset));
    status_lights_command_brightness(command, 0.5f);
    const uint8_t half[STATUS_LIGHTS_COMMAND_SIZE] = {0x00, 0x00, 0x00, 0x3F, 0, 0,
                                                      0,    0,    1,    0,    0, 0};
    EXPECT_EQ(0, memcmp(command, half, sizeof half));
}

TEST(StatusLightsCommand, AutomaticBrightnessPerLevel) {
    const uint8_t expected[11] = {5, 13, 22, 30, 39, 47, 56, 64, 73, 81, 90};
    for (uint8_t level = 0; level <= 10; level++) {
        EXPECT_EQ(status_lights_auto_brightness(level), expected[level]) << (int)level;
    }
    EXPECT_EQ(status_lights_auto_brightness(200), 90);  // never above the top
}

TEST(StatusLightsCommand, ValidBrightnessValues) {
    for (int32_t value : {0, 1, 50, 100, 255})
        EXPECT_TRUE(status_lights_brightness_is_valid(value));
    for (int32_t value : {-1, 101, 180, 254, 256, 100000}) {
        EXPECT_FALSE(status_lights_brightness_is_valid(value)) << value;
    }
}

// One storage service and one link for the whole process; the service starts once.
class StatusLightsService : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        intercom_test::start_link();
        static StorageHarness* storage = new StorageHarness();
        storage_ = storage;
    }

    static std::string config_path() {
        return storage_->ext_dir() + "/apps_data/status_lights/config.json";
    }

    static void store(const std::string& content) {
        std::filesystem::create_directories(storage_->ext_dir() + "/apps_data/status_lights");
        harness_write_host_file(config_path(), content);
    }

    // Starts the service once; a stored value out of range must not stop it.
    static StatusLights* service() {
        static StatusLights* lights = [] {
            store("{\"brightness\": 180}");
            mirt_record_create(RECORD_CLI, cli_registry_alloc());
            events_ = mirt_pubsub_alloc();
            mirt_record_create(RECORD_LIGHT_SENSOR_EVENTS, events_);
            MirtThread* thread =
                mirt_thread_alloc_service("StatusLightsSrv", 1024, status_lights_srv, nullptr);
            mirt_thread_set_appid(thread, "status_lights");
            mirt_thread_start(thread);
            return static_cast<StatusLights*>(mirt_record_open(RECORD_STATUS_LIGHTS));
        }();
        return lights;
    }

    static void publish_level(uint8_t level) {
        LightSensorEvent event = {LightSensorEventTypeLightLevelChanged, level};
        mirt_pubsub_publish(events_, &event);
    }

    // Waits until the model has taken `count` commands in all.
    static CoprocessorLights wait_commands(uint32_t count) {
        intercom_test::poll_until([&] { return coprocessor_get_lights().commands >= count; }, 5000);
        return coprocessor_get_lights();
    }

    static inline StorageHarness* storage_ = nullptr;
    static inline MirtPubSub* events_ = nullptr;
};

TEST_F(StatusLightsService, StoredBrightnessIsUsedOnlyWhenValid) {
    // `replaced`: a stored value out of range, to be written again. A missing or unreadable
    // value is stored with the default by the read itself.
    const struct {
        const char* content;
        uint8_t loaded;
        bool replaced;
    } cases[] = {
        {"{\"brightness\": 0}", 0, false},
        {"{\"brightness\": 100}", 100, false},
        {"{\"brightness\": 255}", 255, false},
        {"{\"brightness\": 101}", 255, true},
        {"{\"brightness\": 254}", 255, true},
        {"{\"brightness\": -1}", 255, true},
        {"{\"brightness\": 4096}", 255, true},
        {"{\"brightness\": \"dim\"}", 255, false},
        {"{}", 255, false},
        {"not json", 255, false},
    };
    for (const auto& c : cases) {
        store(c.content);
        uint8_t loaded = 0;
        bool replaced = !c.replaced;
        harness_run_as("status_lights", [&] {
            loaded = status_lights_load_brightness(storage_->storage(), &replaced);
        });
        const char* name = c.content ? c.content : "(no file)";
        EXPECT_EQ(loaded, c.loaded) << name;
        EXPECT_EQ(replaced, c.replaced) << name;
        EXPECT_EQ(std::filesystem::exists(config_path()), c.content != nullptr) << name;
        if (c.content && !c.replaced && c.loaded == 255) {
            EXPECT_NE(harness_read_host_file(config_path()).find("255"), std::string::npos) << name;
        }
    }
}

TEST_F(StatusLightsService, FollowsLevelsOnlyInAutomaticModeAndSendsPresets) {
    StatusLights* lights = service();
    // Start: 180 was stored, so automatic at level 0 (0.05), and the good value saved back.
    CoprocessorLights seen = wait_commands(1);
    ASSERT_TRUE(seen.has_brightness);
    EXPECT_FLOAT_EQ(seen.brightness, 0.05f);
    EXPECT_EQ(status_lights_get_brightness(lights), STATUS_LIGHTS_BRIGHTNESS_AUTO);
    EXPECT_NE(harness_read_host_file(config_path()).find("255"), std::string::npos);

    uint32_t commands = seen.commands;
    publish_level(10);
    seen = wait_commands(++commands);
    EXPECT_FLOAT_EQ(seen.brightness, 0.9f);

    status_lights_set_brightness(lights, 50);
    seen = wait_commands(++commands);
    EXPECT_FLOAT_EQ(seen.brightness, 0.5f);
    EXPECT_NE(harness_read_host_file(config_path()).find("50"), std::string::npos);

    // A level change with a fixed brightness sends nothing: the next command is the preset.
    publish_level(3);
    status_lights_run_preset(lights, StatusLightsPresetStaticColor, {10, 20, 30, 255});
    seen = wait_commands(++commands);
    EXPECT_EQ(seen.commands, commands);
    EXPECT_FLOAT_EQ(seen.brightness, 0.5f);
    EXPECT_EQ(seen.preset, StatusLightsPresetStaticColor);
    EXPECT_EQ(seen.r, 30);
    EXPECT_EQ(seen.g, 20);
    EXPECT_EQ(seen.b, 10);
    EXPECT_EQ(seen.a, 255);

    // Back to automatic: the level that arrived meanwhile counts (3 gives 30 %).
    status_lights_set_brightness(lights, STATUS_LIGHTS_BRIGHTNESS_AUTO);
    seen = wait_commands(++commands);
    EXPECT_FLOAT_EQ(seen.brightness, 0.30f);

    status_lights_set_brightness(lights, 0);
    seen = wait_commands(++commands);
    EXPECT_FLOAT_EQ(seen.brightness, 0.0f);
    EXPECT_EQ(seen.dropped, 0u);
}

}  // namespace
