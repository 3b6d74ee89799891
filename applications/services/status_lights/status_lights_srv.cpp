// The status lights thread: brightness and presets from the queue, light levels from the light
// sensor's channel, every command sent on the co-processor link from here, in message order.
#include "applications/services/intercom/intercom.h"
#include "applications/services/light_sensor/light_sensor.h"
#include "mirt/core/api_lock.h"
#include "mirt/core/check.h"
#include "mirt/core/event_loop.h"
#include "mirt/core/log.h"
#include "mirt/core/memmgr.h"
#include "mirt/core/message_queue.h"
#include "mirt/core/pubsub.h"
#include "mirt/core/record.h"
#include "status_lights_cli.h"
#include "status_lights_command.h"
#include "status_lights_i.h"
#include "toolbox/json_config.h"

namespace {

constexpr const char* kTag = "StatusLights";
// Up to 8 messages wait here; API callers block while it is full, while light sensor updates are
// dropped instead.
constexpr uint32_t kQueueLength = 8;

typedef enum : uint8_t {
    StatusLightsMessageTypeSetBrightness = 0,
    StatusLightsMessageTypeGetBrightness = 1,
    StatusLightsMessageTypeSetRunPreset = 2,
    StatusLightsMessageTypeLightSensorUpdate = 3,
} StatusLightsMessageType;

// Copied by value into the queue. Handlers read only the union member that matches type. api_lock
// is non-null only for a get, whose caller waits on it.
typedef struct {
    MirtApiLock api_lock;
    StatusLightsMessageType type;
    union {
        struct {
            uint8_t brightness;
            bool do_save;
        } set_brightness;
        // Points into the caller's stack, which stays valid because that caller is blocked on
        // api_lock until the message is handled.
        uint8_t* brightness_out;
        struct {
            StatusLightsPreset preset;
            StatusLightsColor color;
        } run_preset;
        uint8_t light_level;
    };
} StatusLightsMessage;

}  // namespace

// brightness and light_level are changed only before the loop starts and in handle on the service
// thread; other threads reach them only through the queue.
struct StatusLights {
    MirtEventLoop* event_loop;
    MirtMessageQueue* message_queue;
    IntercomChannel* intercom_ch;
    // Starts at 0, so automatic mode before any sensor event sends 5 %.
    uint8_t light_level;
    // 0-100 percent, or 255 for automatic.
    uint8_t brightness;
};

namespace {

// Blocks until the link takes the command, and any short send is a fatal check.
void send(StatusLights* lights, const uint8_t* command) {
    const size_t sent =
        intercom_tx(lights->intercom_ch, command, STATUS_LIGHTS_COMMAND_SIZE, MirtWaitForever);
    mirt_check(sent == STATUS_LIGHTS_COMMAND_SIZE);
}

void send_brightness(StatusLights* lights) {
    // Automatic at level 10 sends 90 / 100 = 0.9f, while a fixed 50 sends 0.5f.
    const uint8_t percent = lights->brightness == STATUS_LIGHTS_BRIGHTNESS_AUTO
                                ? status_lights_auto_brightness(lights->light_level)
                                : lights->brightness;
    uint8_t command[STATUS_LIGHTS_COMMAND_SIZE];
    status_lights_command_brightness(command, percent / 100.0f);
    send(lights, command);
}

void handle(StatusLights* lights, StatusLightsMessage* message) {
    switch (message->type) {
        case StatusLightsMessageTypeSetBrightness:
            lights->brightness = message->set_brightness.brightness;
            // The value is applied and sent even when saving fails; only the failure is logged.
            if (message->set_brightness.do_save &&
                json_config_write_single_int(STATUS_LIGHTS_SETTINGS_PATH,
                                             STATUS_LIGHTS_SETTINGS_KEY,
                                             lights->brightness) != JsonConfigStatusOk) {
                MIRT_LOG_E(kTag, "Failed to save brightness");
            }
            send_brightness(lights);
            break;
        case StatusLightsMessageTypeGetBrightness:
            *message->brightness_out = lights->brightness;
            break;
        case StatusLightsMessageTypeSetRunPreset: {
            uint8_t command[STATUS_LIGHTS_COMMAND_SIZE];
            status_lights_command_preset(command, message->run_preset.preset,
                                         message->run_preset.color);
            send(lights, command);
            break;
        }
        case StatusLightsMessageTypeLightSensorUpdate:
            // The level is kept even with a fixed brightness, so going back to automatic uses the
            // latest one: level 3 gives 30 %.
            lights->light_level = message->light_level;
            if (lights->brightness == STATUS_LIGHTS_BRIGHTNESS_AUTO) send_brightness(lights);
            break;
    }
}

void on_message(MirtEventLoopObject*, void* context) {
    auto* lights = static_cast<StatusLights*>(context);
    StatusLightsMessage message;
    // A zero timeout: if the queue is already empty, nothing is handled.
    if (mirt_message_queue_get(lights->message_queue, &message, 0) != MirtStatusOk) return;
    handle(lights, &message);
    // Unlocking only after handle lets status_lights_get_brightness return the value handle wrote.
    if (message.api_lock) mirt_api_lock_unlock(message.api_lock);
}

void put(StatusLights* lights, const StatusLightsMessage* message, MirtWait timeout) {
    // Any put failure is fatal, and with MirtWaitForever the call waits for space in the queue.
    mirt_check(mirt_message_queue_put(lights->message_queue, message, timeout) == MirtStatusOk);
}

// Light sensor thread: must not block the publisher, so a full queue drops the update (the
// next change of level brings the lights up to date).
void on_light_sensor_event(const void* data, void* context) {
    auto* lights = static_cast<StatusLights*>(context);
    const auto* event = static_cast<const LightSensorEvent*>(data);
    // Any other sensor event type is ignored.
    if (event->type != LightSensorEventTypeLightLevelChanged) return;
    StatusLightsMessage message = {};
    message.type = StatusLightsMessageTypeLightSensorUpdate;
    message.light_level = event->light_level;
    if (mirt_message_queue_put(lights->message_queue, &message, 0) != MirtStatusOk) {
        MIRT_LOG_W(kTag, "Light level %u dropped: queue full", event->light_level);
    }
}

}  // namespace

uint8_t status_lights_load_brightness(Storage* storage, bool* replaced) {
    *replaced = false;
    // A missing file gives automatic without creating the file, and replaced stays false.
    if (!storage_file_exists(storage, STATUS_LIGHTS_SETTINGS_PATH))
        return STATUS_LIGHTS_BRIGHTNESS_AUTO;
    const int32_t fallback = STATUS_LIGHTS_BRIGHTNESS_AUTO;
    int32_t stored = fallback;
    // The read's status is not checked, and stored starts at 255, so content the read cannot use
    // leaves automatic.
    json_config_read_single_int(STATUS_LIGHTS_SETTINGS_PATH, STATUS_LIGHTS_SETTINGS_KEY, &stored,
                                &fallback);
    // A stored 180 gives 255 with replaced set, so the caller writes 255 back.
    if (!status_lights_brightness_is_valid(stored)) {
        // Applying it would end in the fatal check at every boot.
        MIRT_LOG_W(kTag, "Stored brightness %ld out of range, using automatic", (long)stored);
        *replaced = true;
        return STATUS_LIGHTS_BRIGHTNESS_AUTO;
    }
    return (uint8_t)stored;
}

bool status_lights_brightness_is_valid(int32_t brightness) {
    return (brightness >= 0 && brightness <= 100) || brightness == STATUS_LIGHTS_BRIGHTNESS_AUTO;
}

int32_t status_lights_srv(void*) {
    StatusLights* lights = mirt_new_zeroed<StatusLights>();
    lights->brightness = STATUS_LIGHTS_BRIGHTNESS_AUTO;
    lights->light_level = 0;
    lights->event_loop = mirt_event_loop_alloc();
    lights->message_queue = mirt_message_queue_alloc(kQueueLength, sizeof(StatusLightsMessage));
    // Connects the queue to on_message; nothing is handled until the loop runs.
    mirt_event_loop_subscribe_message_queue(lights->event_loop, lights->message_queue,
                                            MirtEventLoopEventIn, on_message, lights);
    // The settings file first: it is there (created, or completed with the default) by the time
    // the link is up, so only a value that had to be replaced is written again later.
    bool replaced = false;
    auto* storage = static_cast<Storage*>(mirt_record_open(RECORD_STORAGE));
    const uint8_t stored = status_lights_load_brightness(storage, &replaced);
    mirt_record_close(RECORD_STORAGE);
    auto* intercom = static_cast<Intercom*>(mirt_record_open(INTERCOM_RECORD));
    lights->intercom_ch =
        intercom_channel_open(intercom, IntercomChannelIdStatusLights, nullptr, nullptr);
    auto* events = static_cast<MirtPubSub*>(mirt_record_open(RECORD_LIGHT_SENSOR_EVENTS));
    mirt_pubsub_subscribe(events, on_light_sensor_event, lights);
    StatusLightsMessage apply = {};
    apply.type = StatusLightsMessageTypeSetBrightness;
    apply.set_brightness.brightness = stored;
    // Saves only when the stored value had to be replaced, so a valid value is not written back at
    // every start.
    apply.set_brightness.do_save = replaced;
    // The first brightness goes through the queue like any other request, so it is sent from the
    // loop thread in queue order.
    put(lights, &apply, MirtWaitForever);
    // The record appears only after the initial brightness is queued, so any request through it is
    // handled after that brightness.
    mirt_record_create(RECORD_STATUS_LIGHTS, lights);
    status_lights_cli_register(lights);
    mirt_event_loop_run(lights->event_loop);
    // The loop is not expected to return; if it does, the thread crashes.
    mirt_crash("StatusLightsSrv loop ended");
}

void status_lights_set_brightness(StatusLights* lights, uint8_t brightness) {
    mirt_check(lights);
    // An invalid value fails in the caller's thread, before anything is queued.
    mirt_check(status_lights_brightness_is_valid(brightness));
    StatusLightsMessage message = {};
    message.type = StatusLightsMessageTypeSetBrightness;
    message.set_brightness.brightness = brightness;
    message.set_brightness.do_save = true;
    put(lights, &message, MirtWaitForever);
}

uint8_t status_lights_get_brightness(StatusLights* lights) {
    mirt_check(lights);
    uint8_t brightness = 0;
    StatusLightsMessage message = {};
    message.type = StatusLightsMessageTypeGetBrightness;
    message.brightness_out = &brightness;
    // The lock starts locked; the wait below returns once on_message has handled the request, and
    // then frees the lock.
    message.api_lock = mirt_api_lock_alloc_locked();
    put(lights, &message, MirtWaitForever);
    mirt_api_lock_wait_unlock_and_free(message.api_lock);
    return brightness;
}

void status_lights_run_preset(StatusLights* lights, StatusLightsPreset preset,
                              StatusLightsColor color) {
    mirt_check(lights);
    // Presets 0-4 pass; anything from StatusLightsPresetCount upward is fatal.
    mirt_check(preset < StatusLightsPresetCount);
    StatusLightsMessage message = {};
    message.type = StatusLightsMessageTypeSetRunPreset;
    message.run_preset.preset = preset;
    message.run_preset.color = color;
    put(lights, &message, MirtWaitForever);
}
