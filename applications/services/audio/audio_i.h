// The audio service's state and the pieces of its playback that tests and the benchmark drive.
#pragma once

#include <cstddef>
#include <cstdint>

#include "applications/services/storage/storage.h"
#include "audio.h"
#include "mirt/core/api_lock.h"
#include "mirt/core/event_loop.h"
#include "mirt/core/message_queue.h"

#define AUDIO_TAG "Audio"

constexpr size_t AUDIO_BUFFER_SAMPLES = 4096;  // two halves of 2048 samples, about 46 ms each
constexpr size_t AUDIO_HALF_SAMPLES = AUDIO_BUFFER_SAMPLES / 2;
constexpr size_t AUDIO_HALF_BYTES = AUDIO_HALF_SAMPLES * sizeof(int16_t);
constexpr size_t AUDIO_BUFFER_BYTES = AUDIO_BUFFER_SAMPLES * sizeof(int16_t);
constexpr uint32_t AUDIO_HALF_MS = 46;  // 2048 samples at 44.1 kHz: 46.44 ms
constexpr uint32_t AUDIO_QUEUE_LENGTH = 8;
constexpr float AUDIO_VOLUME_DEFAULT = 1.0f;
#define AUDIO_SETTINGS_PATH "/data/audio.json"
#define AUDIO_SETTINGS_KEY_VOLUME "volume"

typedef enum : uint8_t {
    AudioBufferIndexPing = 1,  // first half
    AudioBufferIndexPong = 2,  // second half
    AudioBufferIndexBoth = 3,
} AudioBufferIndex;

typedef enum : uint8_t {
    AudioMessageTypePlayFile = 0,
    AudioMessageTypeStop = 1,
    AudioMessageTypeSetVolume = 2,
    AudioMessageTypeGetVolume = 3,
} AudioMessageType;

typedef struct {
    AudioMessageType type;
    MirtApiLock lock;  // synchronous requests only
    bool* result;      // play only
    union {
        const char* file_name;
        float volume;
        float* volume_out;
    };
} AudioMessage;

struct Audio {
    MirtEventLoop* event_loop;
    MirtMessageQueue* message_queue;
    Storage* storage;
    File* file;
    MirtPubSub* event_pubsub;
    int16_t buffer[AUDIO_BUFFER_SAMPLES];
    float volume;
    bool should_stop;
    bool playing;  // the SAI runs
    // Selects which pair of custom-event bits this transfer's interrupts raise (bits 0-1 or
    // 2-3), so that buffer events of a transfer stopped by a new play are told apart and dropped.
    uint8_t transfer_parity;
    // Tick of the last interrupt of each half (set in the interrupt): a refill that ends a half's
    // playing time or more after it came too late, and the DMA played stale samples. Accessed
    // atomically: the interrupt may write while the thread reads.
    uint32_t event_tick[2];
};

// A stored volume is used only when it is a number from 0.0 to 1.0.
bool audio_volume_is_valid(float volume);
// round(sample x volume), halves away from zero; at 1.0 or above samples pass unchanged.
void audio_scale_samples(int16_t* samples, size_t count, float volume);
// Turns the `bytes_read` bytes at the start of `area` (`area_bytes` long) into playable
// samples: whole samples are scaled, a dangling odd byte and the rest of the area become
// silence.
void audio_prepare_samples(int16_t* area, size_t area_bytes, size_t bytes_read, float volume);
// The stored volume (calling thread's "/data"), or the default when it is absent or out of
// range. A missing file is left missing: a fresh device writes nothing at start.
float audio_load_volume(Storage* storage);
// One refill on the service thread: reads the next half from the file into `half`. False at the
// end of the file (the half is then silenced and playback stops at the next event).
bool audio_refill_half(Audio* audio, AudioBufferIndex half);
