/*
 * Keeps the service's transfer state and holds its brightness rule. Changes and starts set
 * need_update. next turns that into a fresh tag only while the hardware is started and idle. done
 * clears the busy flag only for the matching tag.
 */
#include "front_display_flow.h"

#include "display_common.h"
#include "front_display.h"

void front_display_flow_changed(FrontDisplayFlow* flow) {
    flow->need_update = true;
}

bool front_display_flow_done(FrontDisplayFlow* flow, uint32_t tag) {
    if (!flow->send_in_progress || tag != flow->tag) return false;
    flow->send_in_progress = false;
    return true;
}

void front_display_flow_started(FrontDisplayFlow* flow) {
    flow->enabled = true;
    flow->send_in_progress = false;
    flow->need_update = true;
}

void front_display_flow_stopped(FrontDisplayFlow* flow) {
    flow->enabled = false;
    flow->send_in_progress = false;
}

uint32_t front_display_flow_next(FrontDisplayFlow* flow) {
    if (!flow->enabled || flow->send_in_progress || !flow->need_update) return 0;
    flow->need_update = false;
    flow->send_in_progress = true;
    // Tags skip 0 when they wrap, because 0 means "none". For example, 0xFFFFFFFF is followed by
    // 1.
    flow->tag++;
    if (flow->tag == 0) flow->tag = 1;
    return flow->tag;
}

// Levels above 10 count as 10, giving brightness 25 to 100. For example, level 4 gives 25 + 75 *
// 16 / 100 = 37, and level 10 gives 100.
uint8_t front_display_light_sensor_level_to_brightness(uint32_t level) {
    const uint32_t l = level > 10 ? 10 : level;
    uint32_t brightness = 25 + 75 * l * l / 100;
    if (brightness > 100) brightness = 100;
    return (uint8_t)brightness;
}

uint8_t front_display_get_brightness(int override_value, uint32_t sensor_level) {
    if (override_value != FRONT_DISPLAY_BRIGHTNESS_AUTO) {
        return display_brightness_sanitize(override_value);
    }
    return front_display_light_sensor_level_to_brightness(sensor_level);
}
