// Sample scaling and the preparation of a freshly read buffer area.
#include <cmath>
#include <cstring>

#include "audio_i.h"

bool audio_volume_is_valid(float volume) {
    return volume >= 0.0f && volume <= 1.0f;  // false for NaN as well
}

void audio_scale_samples(int16_t* samples, size_t count, float volume) {
    if (volume >= 1.0f) return;
    for (size_t i = 0; i < count; i++) {
        samples[i] = (int16_t)std::lround((float)samples[i] * volume);
    }
}

void audio_prepare_samples(int16_t* area, size_t area_bytes, size_t bytes_read, float volume) {
    if (bytes_read > area_bytes) bytes_read = area_bytes;
    const size_t whole = bytes_read / sizeof(int16_t);
    audio_scale_samples(area, whole, volume);
    memset(area + whole, 0, area_bytes - whole * sizeof(int16_t));
}
