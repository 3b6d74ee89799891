// The light sensor events the displays follow: level changes are taken, other types are not.
#include <gtest/gtest.h>

#include "front_display/display_common.h"
#include "light_sensor/light_sensor.h"

namespace {

TEST(DisplayLightEvent, LevelChangesCarryTheirLevel) {
    for (uint8_t level : {0, 4, 10}) {
        const LightSensorEvent event = {LightSensorEventTypeLightLevelChanged, level};
        uint32_t taken = 99;
        EXPECT_TRUE(display_light_event_level(&event, &taken));
        EXPECT_EQ(taken, level);
    }
}

TEST(DisplayLightEvent, OtherTypesAreIgnored) {
    const LightSensorEvent event = {(LightSensorEventType)1, 7};
    uint32_t taken = 99;
    EXPECT_FALSE(display_light_event_level(&event, &taken));
    EXPECT_EQ(taken, 99u);
}

}  // namespace
