// The co-processor's StatusLights channel: what it keeps of each command, and the frames that
// are not commands.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "coprocessor/channel_status_lights.h"

namespace {

// Command layout: bytes 0–3 hold the value (here a native-order float), and byte 8 holds the
// command id (0 preset, 1 brightness).
std::vector<uint8_t> brightness_command(float value) {
    std::vector<uint8_t> command(12, 0);
    memcpy(command.data(), &value, sizeof value);
    command[8] = 1;
    return command;
}

TEST(StatusLightsChannel, KeepsTheLastPresetAndBrightnessAndDropsTheRest) {
    coprocessor::StatusLightsChannel channel;
    EXPECT_FALSE(channel.lights().has_preset);
    // The preset frame has id 0 at byte 8 and preset 1 at byte 0. Bytes 1–3 come back as b, g, r
    // (0x10 becomes b, 0x30 becomes r), and byte 4 as a.
    const std::vector<uint8_t> preset = {1, 0x10, 0x20, 0x30, 0xFF, 0, 0, 0, 0, 0, 0, 0};
    channel.on_frame(preset.data(), preset.size());
    std::vector<uint8_t> half = brightness_command(0.5f);
    channel.on_frame(half.data(), half.size());
    CoprocessorLights lights = channel.lights();
    EXPECT_TRUE(lights.has_preset && lights.has_brightness);
    EXPECT_EQ(lights.preset, 1);
    EXPECT_EQ(lights.r, 0x30);
    EXPECT_EQ(lights.g, 0x20);
    EXPECT_EQ(lights.b, 0x10);
    EXPECT_EQ(lights.a, 0xFF);
    EXPECT_FLOAT_EQ(lights.brightness, 0.5f);
    EXPECT_EQ(lights.commands, 2u);
    // `preset()` returns the raw bytes of the last accepted frame, which here is the brightness
    // command, not the preset.
    EXPECT_EQ(channel.preset(), half);

    // Not commands: a wrong size, an unknown id or preset, a brightness out of range.
    const std::vector<std::vector<uint8_t>> bad = {
        {1, 2, 3},
        {1, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0},
        {9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        brightness_command(1.5f),
        brightness_command(-0.1f),
        brightness_command(NAN),
    };
    // Each of the six rejected frames adds one to `dropped` and leaves the count and the kept
    // preset and brightness as they were.
    for (const auto& frame : bad) channel.on_frame(frame.data(), frame.size());
    lights = channel.lights();
    EXPECT_EQ(lights.dropped, bad.size());
    EXPECT_EQ(lights.commands, 2u);
    EXPECT_EQ(lights.preset, 1);
    EXPECT_FLOAT_EQ(lights.brightness, 0.5f);

    // Booting clears both the decoded lights and the stored raw frame.
    channel.on_boot();
    EXPECT_FALSE(channel.lights().has_preset);
    EXPECT_TRUE(channel.preset().empty());
}

}  // namespace
