/*
 * Keeps a ring of the last window_size readings and their mean, and maps a mean to a light level.
 * light_sensor_data_init copies the config into the data and must run before
 * light_sensor_data_add, which reads window_size and the mapping bounds from that copy. The
 * mapping clamps lux into [lux_min, lux_max], scales it linearly or logarithmically onto
 * 0..light_level_max, and rounds to the nearest level.
 */
#include "light_sensor_data.h"

#include <cmath>

#include "mirt/core/check.h"
#include "mirt/core/log.h"

namespace {
constexpr const char* kTag = "LightSensorData";
}

LightSensorDataConfig light_sensor_data_default_config() {
    return {5, 10, 10.0f, 10000.0f, true};
}

void light_sensor_data_init(LightSensorData* data, const LightSensorDataConfig* config) {
    mirt_check(data && config);
    // A window between 1 and the array size keeps every slot index inside measurements and the
    // modulo in light_sensor_data_add off zero.
    mirt_check(config->window_size > 0 && config->window_size <= LIGHT_SENSOR_WINDOW_MAX);
    // A positive lux_min keeps logf finite, and lux_max above lux_min keeps the mapping's
    // denominator non-zero.
    mirt_check(config->lux_min > 0 && config->lux_max > config->lux_min);
    *data = {};
    data->config = *config;
    // Filling the slots with lux_min means early readings average against the minimum, not zero: a
    // first reading of 100 gives (100 + 4 × 10) / 5 = 28.
    for (uint8_t i = 0; i < config->window_size; i++) data->measurements[i] = config->lux_min;
    data->lux_mean = config->lux_min;
    data->lux_instant = config->lux_min;
}

uint8_t light_sensor_data_level(const LightSensorDataConfig* config, float lux_mean) {
    float lux = lux_mean;
    // Written as a negated >= so a NaN also fails the test and becomes lux_min, which maps to
    // level 0.
    if (!(lux >= config->lux_min)) lux = config->lux_min;  // NaN as well
    if (lux > config->lux_max) lux = config->lux_max;
    const float range = config->light_level_max;
    float value;
    if (config->use_logarithmic_mapping) {
        // With the defaults, 316 lux gives 10 × (log 316 − log 10) / (log 10000 − log 10) ≈ 10 ×
        // 1.5 / 3 = 5.
        value = range * (logf(lux) - logf(config->lux_min)) /
                (logf(config->lux_max) - logf(config->lux_min));
    } else {
        value = range * (lux - config->lux_min) / (config->lux_max - config->lux_min);
    }
    // Keeps the value inside 0..range before the cast, so the uint8_t conversion cannot wrap.
    if (value < 0) value = 0;
    if (value > range) value = range;
    // Rounds to the nearest level: 1000 lux maps to 6.67, which becomes 7.
    const uint8_t level = (uint8_t)lroundf(value);
    MIRT_LOG_T("LightSensor", "Light mapping: lux=%.2f -> level=%d (mode=%s)", (double)lux_mean,
               level, config->use_logarithmic_mapping ? "logarithmic" : "linear");
    return level;
}

uint8_t light_sensor_data_add(LightSensorData* data, float lux) {
    mirt_check(data);
    const uint8_t window = data->config.window_size;
    data->lux_instant = lux;
    // Overwrites the oldest slot, then advances the index modulo the window, so each reading stays
    // in the mean for exactly window_size calls.
    data->measurements[data->measurement_index] = lux;
    data->measurement_index = (uint8_t)((data->measurement_index + 1) % window);
    float sum = 0;
    // The sum is rebuilt from every slot on each call rather than kept as a running total.
    for (uint8_t i = 0; i < window; i++) sum += data->measurements[i];
    data->lux_mean = sum / window;
    data->light_level = light_sensor_data_level(&data->config, data->lux_mean);
    MIRT_LOG_T(kTag, "new Lux: %.2f. New sum: %.2f. New mean: %.2f. level: %d", (double)lux,
               (double)sum, (double)data->lux_mean, data->light_level);
    return data->light_level;
}
