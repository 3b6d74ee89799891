/*
 * Gathers helpers shared by the display services. Brightness is kept as the single integer
 * "brightness" in a JSON config file; it is sanitized on load and parsed from CLI words.
 * Light-sensor events are filtered down to level changes, and text is written to a CLI pipe. CLI
 * registration is handed to a short-lived helper thread: a heap Registration carries the arguments
 * to it, the thread frees that block, and the state callback frees the thread once it stops.
 */
#include "display_common.h"

#include <cstdlib>
#include <cstring>

#include "light_sensor/light_sensor.h"
#include "mirt/core/memmgr.h"
#include "mirt/core/pubsub.h"
#include "mirt/core/record.h"
#include "mirt/core/thread.h"
#include "storage/storage.h"
#include "toolbox/json_config.h"

namespace {

constexpr const char* CONFIG_PATH = "/data/config.json";
constexpr const char* CONFIG_KEY = "brightness";

// Arguments for one deferred registration, allocated by display_cli_register_later and freed by
// register_command.
struct Registration {
    const char* name;
    CliCommandExecuteCallback callback;
    void* context;
};

// Runs on the helper thread and adds the command as parallel-safe. It frees the Registration it
// was given.
int32_t register_command(void* argument) {
    auto* r = static_cast<Registration*>(argument);
    auto* registry = static_cast<CliRegistry*>(mirt_record_open(RECORD_CLI));
    cli_registry_add_command(registry, r->name, CliCommandFlagParallelSafe, r->callback,
                             r->context);
    mirt_record_close(RECORD_CLI);
    mirt_free(r);
    return 0;
}

// Frees the helper thread once it reports it has stopped, so no caller has to join it.
void on_helper_state(MirtThread* thread, MirtThreadState state, void*) {
    if (state == MirtThreadStateStopped) mirt_thread_free(thread);
}

}  // namespace

// The automatic value is checked first, so the clamp cannot change it. Otherwise -5 gives 0 and
// 250 gives 100.
uint8_t display_brightness_sanitize(int32_t stored) {
    if (stored == DISPLAY_BRIGHTNESS_AUTO) return DISPLAY_BRIGHTNESS_AUTO;
    if (stored < 0) return 0;
    if (stored > 100) return 100;
    return (uint8_t)stored;
}

uint8_t display_brightness_load() {
    // Nothing stored yet: automatic, and no file is made just for reading.
    auto* storage = static_cast<Storage*>(mirt_record_open(RECORD_STORAGE));
    const bool exists = storage_common_exists(storage, CONFIG_PATH);
    mirt_record_close(RECORD_STORAGE);
    // A missing config file means automatic brightness.
    if (!exists) return DISPLAY_BRIGHTNESS_AUTO;
    const int32_t fallback = DISPLAY_BRIGHTNESS_AUTO;
    int32_t stored = fallback;
    // A read error falls back to automatic, and the value is then sanitized like any stored one.
    if (json_config_read_single_int(CONFIG_PATH, CONFIG_KEY, &stored, &fallback) ==
        JsonConfigStatusError) {
        stored = fallback;
    }
    return display_brightness_sanitize(stored);
}

bool display_brightness_save(uint8_t brightness) {
    // Succeeds only when the write reports JsonConfigStatusOk.
    return json_config_write_single_int(CONFIG_PATH, CONFIG_KEY, brightness) == JsonConfigStatusOk;
}

// "auto" gives the automatic value. Otherwise the whole word must be a non-negative decimal
// number: "abc" and "50x" are refused, "-1" is refused, and "150" gives 100.
bool display_brightness_parse(const char* word, uint8_t* out) {
    if (strcmp(word, "auto") == 0) {
        *out = DISPLAY_BRIGHTNESS_AUTO;
        return true;
    }
    char* end = nullptr;
    const long value = strtol(word, &end, 10);
    if (end == word || *end != '\0' || value < 0) return false;
    *out = value > 100 ? 100 : (uint8_t)value;
    return true;
}

// Only light-level-change events give a level, and every other event type returns false.
bool display_light_event_level(const void* message, uint32_t* level) {
    const auto* event = static_cast<const LightSensorEvent*>(message);
    if (event->type != LightSensorEventTypeLightLevelChanged) return false;
    *level = event->light_level;
    return true;
}

void display_light_sensor_subscribe(void (*callback)(const void* message, void* context),
                                    void* context) {
    auto* events = static_cast<MirtPubSub*>(mirt_record_open(RECORD_LIGHT_SENSOR_EVENTS));
    mirt_pubsub_subscribe(events, callback, context);
}

void display_cli_print(PipeSide* pipe, const char* text) {
    pipe_send(pipe, text, strlen(text));
}

// Registration happens on the helper thread rather than in the caller.
void display_cli_register_later(const char* name, CliCommandExecuteCallback callback,
                                void* context) {
    auto* r = mirt_new_zeroed<Registration>();
    *r = {name, callback, context};
    // A helper with a 1024-byte stack that runs register_command on the Registration.
    MirtThread* helper = mirt_thread_alloc_ex("DisplayCliReg", 1024, register_command, r);
    mirt_thread_set_state_callback(helper, on_helper_state);
    mirt_thread_start(helper);
}
