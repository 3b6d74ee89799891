// The audio service: plays sound files (".snd": raw signed 16-bit little-endian mono PCM at
// 44 100 samples a second, no header) through the SAI and the NS4168 amplifier, one at a time,
// scaled by a stored volume (record "audio"). A new request replaces the sound that plays.
#pragma once

#include <cstdint>

#include "mirt/core/pubsub.h"

#define RECORD_AUDIO "audio"

typedef struct Audio Audio;

typedef enum : uint8_t {
    AudioEventVolumeUpdate = 0,
} AudioEventType;

typedef struct {
    AudioEventType type;
} AudioEvent;

// Service entry (thread "AudioSrv").
int32_t audio_srv(void* context);

// True when the file opened, its first 8192 bytes were loaded and playback started.
bool audio_play_file(Audio* audio, const char* file_name);
// Playback ends at the next buffer event.
void audio_stop(Audio* audio);
// 0.0 to 1.0 (anything else is a fatal check failure): stored, saved and announced.
void audio_set_volume(Audio* audio, float volume);
float audio_get_volume(Audio* audio);
// AudioEvent on every volume change.
MirtPubSub* audio_get_pubsub(Audio* audio);
