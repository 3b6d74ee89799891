// The measurement side of the light sensor service: the moving mean of the readings and the
// mapping of the mean to a light level. Plain data, no thread.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t LIGHT_SENSOR_WINDOW_MAX = 5;

typedef struct {
    uint8_t window_size;
    uint8_t light_level_max;
    float lux_min;
    float lux_max;
    bool use_logarithmic_mapping;
} LightSensorDataConfig;

typedef struct {
    LightSensorDataConfig config;
    float measurements[LIGHT_SENSOR_WINDOW_MAX];
    uint8_t measurement_index;
    float lux_mean;
    float lux_instant;
    uint8_t light_level;
} LightSensorData;

// window 5, levels 0-10, 10 to 10000 lux, logarithmic.
LightSensorDataConfig light_sensor_data_default_config();
// Every slot, the mean and the last reading start at lux_min; the level at 0.
void light_sensor_data_init(LightSensorData* data, const LightSensorDataConfig* config);
// Stores a reading, updates the mean and the level; returns the level.
uint8_t light_sensor_data_add(LightSensorData* data, float lux);
// The level of a mean lux value under `config`.
uint8_t light_sensor_data_level(const LightSensorDataConfig* config, float lux_mean);
