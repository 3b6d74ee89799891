// The light sensor service: measures the ambient light once a second (BH1730 on I2C bus 1),
// averages the last five readings, maps the mean to a light level from 0 (dark) to 10 (bright)
// and publishes each change of level on the record "light_sensor_events". The front and back
// displays and the status lights derive their automatic brightness from the level.
#pragma once

#include <cstdint>

#define RECORD_LIGHT_SENSOR_EVENTS "light_sensor_events"  // MirtPubSub of LightSensorEvent

typedef enum : uint8_t {
    LightSensorEventTypeLightLevelChanged = 0,
} LightSensorEventType;

typedef struct {
    LightSensorEventType type;
    uint8_t light_level;  // 0 to 10
} LightSensorEvent;

typedef enum : uint8_t {
    LightSensorLightWavelength600nm = 0,  // DATA0: visible + infrared
    LightSensorLightWavelength840nm = 1,  // DATA1: infrared
} LightSensorLightWavelength;

// Service entry (thread "LightSensorSrv").
int32_t light_sensor_srv(void* context);

// Direct queries of the running service (before it started: a fatal check failure).
float light_sensor_get_lux();          // the moving mean
float light_sensor_get_lux_instant();  // the last reading
uint8_t light_sensor_get_light_level();
// Reads one channel's count from the sensor; false for another wavelength or a failed read.
bool light_sensor_get_raw_data(LightSensorLightWavelength wavelength, uint16_t* raw);
