// The audio thread: requests from the queue, buffer refills from the SAI's interrupts (as custom
// events), the volume file.
#include "audio_cli.h"
#include "audio_i.h"
#include "drivers/ns4168/ns4168.h"
#include "mirt/core/check.h"
#include "mirt/core/kernel.h"
#include "mirt/core/log.h"
#include "mirt/core/memmgr.h"
#include "mirt/core/record.h"
#include "mirt/core/thread.h"
#include "mirt_hal/sai.h"
#include "toolbox/json_config.h"

namespace {

// High-pass setting passed to the amplifier each time output starts.
constexpr Ns4168Hpf kAmplifierMode = Ns4168Hpf_65Hz;

// Ping maps to the buffer's start; any other value maps to the second half, starting at sample
// 2048.
int16_t* half_of(Audio* audio, AudioBufferIndex half) {
    return half == AudioBufferIndexPing ? audio->buffer : audio->buffer + AUDIO_HALF_SAMPLES;
}

// Interrupt context: only a custom event for the loop.
void on_sai_event(MirtHalSaiEvent event, void* context) {
    auto* audio = static_cast<Audio*>(context);
    // The event's low bit picks the tick slot. Its bit is shifted by two when transfer_parity is
    // 1, so event 1 with parity 1 raises bit 3.
    __atomic_store_n(&audio->event_tick[event & 1], mirt_get_tick(), __ATOMIC_RELAXED);
    const uint32_t bit = 1u << (uint32_t)event;
    mirt_event_loop_set_custom_event(audio->event_loop, bit << (2 * audio->transfer_parity));
}

// Playing false makes on_buffer_events drop any events still pending.
void output_stop(Audio* audio) {
    mirt_hal_sai_stop();
    ns4168_power_off();
    audio->playing = false;
}

void output_start(Audio* audio) {
    // Flipping the parity before the new transfer starts puts its events in the other bit pair, so
    // events still pending from the previous transfer are ignored.
    audio->transfer_parity ^= 1;
    ns4168_power_on(kAmplifierMode);
    mirt_hal_sai_start();
    audio->playing = true;
}

void close_file(Audio* audio) {
    if (storage_file_is_open(audio->file)) storage_file_close(audio->file);
}

// Runs on the service thread. Output stops and the previous file closes first, so a new request
// ends the current sound even when its own file then fails to open.
bool play(Audio* audio, const char* file_name) {
    output_stop(audio);
    audio->should_stop = false;
    close_file(audio);
    if (!storage_file_open(audio->file, file_name, FSAM_READ, FSOM_OPEN_EXISTING)) {
        MIRT_LOG_E(AUDIO_TAG, "Failed to open file: %s", file_name);
        close_file(audio);
        return false;
    }
    // Fills both halves at once, up to 8192 bytes. A short file of 1000 bytes gives 500 scaled
    // samples and silence up to sample 4096.
    const size_t read = storage_file_read(audio->file, audio->buffer, AUDIO_BUFFER_BYTES);
    if (read == 0) {
        MIRT_LOG_E(AUDIO_TAG, "Failed to load file data: %s", file_name);
        close_file(audio);
        return false;
    }
    audio_prepare_samples(audio->buffer, AUDIO_BUFFER_BYTES, read, audio->volume);
    output_start(audio);
    return true;
}

void on_buffer_events(uint32_t events, void* context) {
    auto* audio = static_cast<Audio*>(context);
    // Reads this transfer's bit pair: with parity 1, bits 2-3 move down to 0-1, giving Ping, Pong
    // or both.
    const uint32_t halves = (events >> (2 * audio->transfer_parity)) & AudioBufferIndexBoth;
    if (halves == 0 || !audio->playing) return;  // a stopped transfer's late events
    // A stop from audio_stop or from the end of the file takes effect at this transfer's next half
    // event.
    if (audio->should_stop) {
        output_stop(audio);
        close_file(audio);
        return;
    }
    if (halves == AudioBufferIndexBoth) {
        // Both halves were sent before either was refilled: the order of the sound is lost.
        MIRT_LOG_E(AUDIO_TAG, "Possible SAI underrun");
        output_stop(audio);
        close_file(audio);
        return;
    }
    audio_refill_half(audio, (AudioBufferIndex)halves);
    const uint32_t event_tick = __atomic_load_n(
        &audio->event_tick[halves == AudioBufferIndexPing ? 0 : 1], __ATOMIC_RELAXED);
    // Unsigned subtraction keeps the delay correct across tick wraparound. A refill that ends 60
    // ms after its interrupt is past the 46 ms half and is logged, but playback goes on.
    const uint32_t late = mirt_get_tick() - event_tick;
    if (late >= AUDIO_HALF_MS) {
        MIRT_LOG_W(AUDIO_TAG, "Refill done %lu ms after its buffer event, past the half's time",
                   (unsigned long)late);
    }
}

void set_volume(Audio* audio, float volume) {
    // The new volume applies to later refills even if saving fails; subscribers are told either
    // way.
    audio->volume = volume;
    if (json_config_write_single_number(AUDIO_SETTINGS_PATH, AUDIO_SETTINGS_KEY_VOLUME, volume) !=
        JsonConfigStatusOk) {
        MIRT_LOG_E(AUDIO_TAG, "Failed to save volume");
    }
    AudioEvent event = {AudioEventVolumeUpdate};
    mirt_pubsub_publish(audio->event_pubsub, &event);
}

void on_message(MirtEventLoopObject*, void* context) {
    auto* audio = static_cast<Audio*>(context);
    AudioMessage message;
    // Takes one message per queue event, without waiting.
    if (mirt_message_queue_get(audio->message_queue, &message, 0) != MirtStatusOk) return;
    switch (message.type) {
        case AudioMessageTypePlayFile:
            *message.result = play(audio, message.file_name);
            break;
        case AudioMessageTypeStop:
            audio->should_stop = true;
            break;
        case AudioMessageTypeSetVolume:
            set_volume(audio, message.volume);
            break;
        case AudioMessageTypeGetVolume:
            *message.volume_out = audio->volume;
            break;
    }
    // Only synchronous requests carry a lock; their result pointers are written before the unlock
    // releases the waiting caller.
    if (message.lock) mirt_api_lock_unlock(message.lock);
}

}  // namespace

float audio_load_volume(Storage* storage) {
    const float fallback = AUDIO_VOLUME_DEFAULT;
    float volume = fallback;
    if (!storage_file_exists(storage, AUDIO_SETTINGS_PATH)) return fallback;
    // The default is also passed as the reader's fallback. The range check afterwards catches
    // stored values such as 1.5 or negatives.
    json_config_read_single_number(AUDIO_SETTINGS_PATH, AUDIO_SETTINGS_KEY_VOLUME, &volume,
                                   &fallback);
    if (!audio_volume_is_valid(volume)) {
        // Out of range would invert or overflow every sample.
        MIRT_LOG_W(AUDIO_TAG, "Stored volume out of range, using %.1f", (double)fallback);
        volume = fallback;
    }
    return volume;
}

namespace {

void put(Audio* audio, AudioMessage* message) {
    // Waits as long as it takes for queue space; a failed put is fatal.
    mirt_check(mirt_message_queue_put(audio->message_queue, message, MirtWaitForever) ==
               MirtStatusOk);
}

void put_and_wait(Audio* audio, AudioMessage* message) {
    // The lock is created locked and is freed once the service unlocks it, which makes the call
    // synchronous.
    message->lock = mirt_api_lock_alloc_locked();
    put(audio, message);
    mirt_api_lock_wait_unlock_and_free(message->lock);
}

}  // namespace

bool audio_refill_half(Audio* audio, AudioBufferIndex half) {
    int16_t* area = half_of(audio, half);
    // Reads up to 4096 bytes. A short read of 1000 bytes is scaled and the rest silenced, and the
    // call still returns true; only a zero read marks the end.
    const size_t read = storage_file_read(audio->file, area, AUDIO_HALF_BYTES);
    if (read == 0) {
        // What plays until the stop is silence, not this half's previous samples.
        audio_prepare_samples(area, AUDIO_HALF_BYTES, 0, audio->volume);
        audio->should_stop = true;
        return false;
    }
    audio_prepare_samples(area, AUDIO_HALF_BYTES, read, audio->volume);
    return true;
}

int32_t audio_srv(void*) {
    // Fields start zeroed: not playing, parity 0, no buffer events yet.
    Audio* audio = mirt_new_zeroed<Audio>();
    audio->event_loop = mirt_event_loop_alloc();
    audio->message_queue = mirt_message_queue_alloc(AUDIO_QUEUE_LENGTH, sizeof(AudioMessage));
    audio->storage = static_cast<Storage*>(mirt_record_open(RECORD_STORAGE));
    audio->file = storage_file_alloc(audio->storage);
    audio->volume = audio_load_volume(audio->storage);
    mirt_event_loop_subscribe_message_queue(audio->event_loop, audio->message_queue,
                                            MirtEventLoopEventIn, on_message, audio);
    mirt_event_loop_set_custom_event_callback(audio->event_loop, on_buffer_events, audio);
    ns4168_init();
    mirt_hal_sai_set_buffer(audio->buffer, AUDIO_BUFFER_SAMPLES);
    mirt_hal_sai_set_callback(on_sai_event, audio);
    audio->event_pubsub = mirt_pubsub_alloc();
    // Published only after the queue, the SAI setup and the pubsub exist, so clients that open the
    // record can use them at once.
    mirt_record_create(RECORD_AUDIO, audio);
    audio_cli_register(audio);
    mirt_event_loop_run(audio->event_loop);
    mirt_crash("AudioSrv loop ended");
}

bool audio_play_file(Audio* audio, const char* file_name) {
    mirt_check(audio && file_name);
    bool result = false;
    AudioMessage message = {};
    message.type = AudioMessageTypePlayFile;
    message.result = &result;
    // The service thread reads the name while this call waits, so the caller's string only has to
    // last for the call.
    message.file_name = file_name;
    put_and_wait(audio, &message);
    return result;
}

void audio_stop(Audio* audio) {
    mirt_check(audio);
    AudioMessage message = {};
    message.type = AudioMessageTypeStop;
    // Returns at once; playback ends at the next buffer event.
    put(audio, &message);
}

void audio_set_volume(Audio* audio, float volume) {
    mirt_check(audio);
    // Checked on the caller's thread, so an out-of-range value fails here and never reaches the
    // service.
    mirt_check(audio_volume_is_valid(volume));
    AudioMessage message = {};
    message.type = AudioMessageTypeSetVolume;
    message.volume = volume;
    put(audio, &message);
}

float audio_get_volume(Audio* audio) {
    mirt_check(audio);
    float volume = 0;
    AudioMessage message = {};
    message.type = AudioMessageTypeGetVolume;
    message.volume_out = &volume;
    put_and_wait(audio, &message);
    return volume;
}

MirtPubSub* audio_get_pubsub(Audio* audio) {
    mirt_check(audio);
    return audio->event_pubsub;
}
