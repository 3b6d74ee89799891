/*
 * Records the lights commands the device sends on channel 3. on_frame keeps the raw last frame
 * and, under the mutex, folds valid commands into a CoprocessorLights, counting accepted and
 * dropped frames. preset and lights return copies for the board, and on_boot clears both.
 */
#include "coprocessor/channel_status_lights.h"

#include <cmath>
#include <cstring>

namespace coprocessor {

namespace {
constexpr size_t kCommandSize = 12;
constexpr uint8_t kRunPreset = 0;
constexpr uint8_t kSetBrightness = 1;
constexpr uint8_t kPresetCount = 5;
}  // namespace

void StatusLightsChannel::on_frame(const uint8_t* data, size_t size) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The raw bytes are kept before any check, so preset() also shows frames that were dropped.
    last_.assign(data, data + size);
    if (size != kCommandSize) {
        lights_.dropped++;
        return;
    }
    // A preset number of 5 or more is dropped, the same as an unknown command id.
    if (data[8] == kRunPreset && data[0] < kPresetCount) {
        lights_.has_preset = true;
        lights_.preset = data[0];
        lights_.b = data[1];
        lights_.g = data[2];
        lights_.r = data[3];
        lights_.a = data[4];
    } else if (data[8] == kSetBrightness) {
        uint32_t bits = 0;
        // The float is read little-endian from bytes 0-3: 00 00 00 3F gives 0.5.
        for (int i = 0; i < 4; i++) bits |= (uint32_t)data[i] << (8 * i);
        float value = 0;
        memcpy(&value, &bits, sizeof value);
        // NaN, infinities and values outside 0.0 to 1.0 are dropped and leave the previous
        // brightness in place.
        if (!std::isfinite(value) || value < 0.0f || value > 1.0f) {
            lights_.dropped++;
            return;
        }
        lights_.has_brightness = true;
        lights_.brightness = value;
    } else {
        lights_.dropped++;
        return;
    }
    lights_.commands++;
}

void StatusLightsChannel::on_boot() {
    std::lock_guard<std::mutex> lock(mutex_);
    last_.clear();
    lights_ = CoprocessorLights();
}

std::vector<uint8_t> StatusLightsChannel::preset() {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_;
}

CoprocessorLights StatusLightsChannel::lights() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lights_;
}

}  // namespace coprocessor
