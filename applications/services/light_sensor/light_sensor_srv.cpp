// The light sensor thread: one reading a second, the moving mean, level changes published.
#include <atomic>
#include <new>

#include "drivers/bh1730/bh1730.h"
#include "light_sensor.h"
#include "light_sensor_cli.h"
#include "light_sensor_data.h"
#include "mirt/core/check.h"
#include "mirt/core/event_loop_timer.h"
#include "mirt/core/log.h"
#include "mirt/core/memmgr.h"
#include "mirt/core/pubsub.h"
#include "mirt/core/record.h"

namespace {

constexpr const char* kTag = "LightSensor";
constexpr uint32_t kPeriodMs = 1000;

// The fields above the atomics are touched only by the service thread in on_timer. Each round
// copies the results into the atomics for callers on other threads.
struct LightSensor {
    MirtEventLoop* event_loop;
    MirtEventLoopTimer* timer;
    MirtPubSub* pubsub;
    LightSensorData data;
    // Starts at the highest level, so the first successful reading at level 0 differs from it and
    // is published.
    uint8_t light_level_previous;
    bool sensor_alive;
    // What the query functions read from other threads.
    std::atomic<float> lux_mean;
    std::atomic<float> lux_instant;
    std::atomic<uint8_t> light_level;
};

// Stays null until the service has finished its setup. Until then, every query fails the check in
// instance().
std::atomic<LightSensor*> g_instance{nullptr};

LightSensor* instance() {
    LightSensor* sensor = g_instance.load();
    mirt_check(sensor);
    return sensor;
}

void on_timer(void* context) {
    auto* sensor = static_cast<LightSensor*>(context);
    // When bh1730_init failed, every round returns here: no reading is taken, and the mean and
    // level stay at their initial values.
    if (!sensor->sensor_alive) return;
    float lux = 0;
    if (!bh1730_read_lux(&lux)) {
        MIRT_LOG_E(kTag, "Failed to read light sensor");
        // A failed read returns before light_sensor_data_add, so the window, the mean, the level
        // and the published state are all left unchanged.
        return;
    }
    MIRT_LOG_T(kTag, "Light sensor: %.2f lux", (double)lux);
    const uint8_t level = light_sensor_data_add(&sensor->data, lux);
    sensor->lux_instant = sensor->data.lux_instant;
    sensor->lux_mean = sensor->data.lux_mean;
    sensor->light_level = level;
    // Publishes only on a change, so subscribers never receive the same level twice in a row.
    if (level == sensor->light_level_previous) return;
    MIRT_LOG_D(kTag, "Light level changed: %u -> %u", sensor->light_level_previous, level);
    LightSensorEvent event = {LightSensorEventTypeLightLevelChanged, level};
    mirt_pubsub_publish(sensor->pubsub, &event);
    sensor->light_level_previous = level;
}

}  // namespace

int32_t light_sensor_srv(void*) {
    auto* sensor = new (mirt_malloc(sizeof(LightSensor))) LightSensor();
    const LightSensorDataConfig config = light_sensor_data_default_config();
    light_sensor_data_init(&sensor->data, &config);
    sensor->light_level_previous = config.light_level_max;
    sensor->lux_mean = sensor->data.lux_mean;
    sensor->lux_instant = sensor->data.lux_instant;
    sensor->light_level = sensor->data.light_level;
    sensor->event_loop = mirt_event_loop_alloc();
    sensor->timer = mirt_event_loop_timer_alloc(sensor->event_loop, on_timer,
                                                MirtEventLoopTimerTypePeriodic, sensor);
    sensor->pubsub = mirt_pubsub_alloc();
    mirt_record_create(RECORD_LIGHT_SENSOR_EVENTS, sensor->pubsub);
    mirt_event_loop_timer_start(sensor->timer, kPeriodMs);
    sensor->sensor_alive = bh1730_init();
    if (!sensor->sensor_alive) MIRT_LOG_E(kTag, "Failed to initialize light sensor");
    g_instance = sensor;
    light_sensor_cli_register();
    mirt_event_loop_run(sensor->event_loop);
    // The event loop is not expected to end, so reaching this line is treated as a crash.
    mirt_crash("LightSensorSrv loop ended");
}

float light_sensor_get_lux() {
    return instance()->lux_mean;
}

float light_sensor_get_lux_instant() {
    return instance()->lux_instant;
}

uint8_t light_sensor_get_light_level() {
    return instance()->light_level;
}

bool light_sensor_get_raw_data(LightSensorLightWavelength wavelength, uint16_t* raw) {
    // Called only for its check that the service has started. The read itself goes to the sensor
    // on the caller's thread.
    instance();
    mirt_check(raw);
    switch (wavelength) {
        case LightSensorLightWavelength600nm:
            return bh1730_read_raw(Bh1730ChannelData0, raw);
        case LightSensorLightWavelength840nm:
            return bh1730_read_raw(Bh1730ChannelData1, raw);
    }
    // A wavelength outside the enum matches no case and ends here with false.
    return false;
}
