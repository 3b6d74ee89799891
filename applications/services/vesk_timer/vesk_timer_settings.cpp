// The timer's settings file (see vesk_timer_settings.h).
#include "vesk_timer_settings.h"

#include <cjson/cJSON.h>
#include <strings.h>

#include <cmath>
#include <cstring>

#include "mirt/core/check.h"
#include "mirt/core/log.h"
#include "mirt/core/memmgr.h"
#include "vesk_timer_machine.h"

namespace {

// Indexed by VeskTimerMode, so the names follow the enum order; the file stores the name, not the
// number.
constexpr const char* kModeTexts[VeskTimerModeMax] = {"infinite", "simple", "interval"};

struct NumberField {
    const char* key;
    uint32_t VeskTimerConfig::*field;
    uint32_t min;
    uint32_t max;
};

// One table drives parsing, the range checks in sanitize and printing, so a new numeric setting
// needs only a row here. Each row's range is inclusive.
const NumberField kNumbers[] = {
    {"time", &VeskTimerConfig::time_mn, VESK_TIMER_TIME_MN_MIN, VESK_TIMER_TIME_MN_MAX},
    {"work_time", &VeskTimerConfig::work_time_mn, VESK_TIMER_INTERVAL_MN_MIN,
     VESK_TIMER_INTERVAL_MN_MAX},
    {"rest_time", &VeskTimerConfig::rest_time_mn, VESK_TIMER_INTERVAL_MN_MIN,
     VESK_TIMER_INTERVAL_MN_MAX},
    {"cycle_count", &VeskTimerConfig::cycle_count, VESK_TIMER_CYCLES_MIN, VESK_TIMER_CYCLES_MAX},
};

void use_default(const char* key) {
    MIRT_LOG_W(VESK_TIMER_TAG, "Invalid %s setting, using default", key);
}

// A whole number inside the field's range, else the default.
uint32_t number_or_default(const cJSON* item, const NumberField& f) {
    // A non-finite value is rejected before the cast, which would otherwise be undefined. For
    // example, 2.5 fails the whole-number test and 0 for "time" falls below its minimum of 1; both
    // yield the field's default. 45 passes and is stored.
    const double value = cJSON_GetNumberValue(item);
    if (std::isfinite(value) && value == std::floor(value) && value >= f.min && value <= f.max)
        return (uint32_t)value;
    use_default(f.key);
    return vesk_timer_config_default.*f.field;
}

// Every member is type-checked before the configuration is touched, so a false return leaves it
// unchanged. Only after that are out-of-range numbers replaced one by one.
bool parse_timer(const cJSON* timer, VeskTimerConfig* config) {
    const cJSON* mode = cJSON_GetObjectItem(timer, "mode");
    if (!cJSON_IsString(mode)) return false;
    int found = -1;
    // Names match regardless of case, so "Simple" and "SIMPLE" both select the simple mode.
    for (int i = 0; i < VeskTimerModeMax; i++) {
        if (strcasecmp(cJSON_GetStringValue(mode), kModeTexts[i]) == 0) found = i;
    }
    if (found < 0) return false;
    const cJSON* autostart = cJSON_GetObjectItem(timer, "enable_autostart");
    const cJSON* demo = cJSON_GetObjectItem(timer, "enable_demo_mode");
    if (!cJSON_IsBool(autostart) || !cJSON_IsBool(demo)) return false;
    for (const NumberField& f : kNumbers) {
        if (!cJSON_IsNumber(cJSON_GetObjectItem(timer, f.key))) return false;
    }
    *config = vesk_timer_config_default;
    config->mode = (VeskTimerMode)found;
    for (const NumberField& f : kNumbers)
        config->*f.field = number_or_default(cJSON_GetObjectItem(timer, f.key), f);
    config->enable_autostart = cJSON_IsTrue(autostart);
    config->enable_demo_mode = cJSON_IsTrue(demo);
    return true;
}

}  // namespace

const VeskTimerConfig vesk_timer_config_default = {
    VeskTimerModeInterval, 20, 20, 5, 3, true, false, false,
};

// Checks the mode and each table field against its inclusive range, replacing and logging every
// bad one. It handles all bad fields in one call instead of stopping at the first.
bool vesk_timer_config_sanitize(VeskTimerConfig* config) {
    mirt_check(config);
    bool clean = true;
    if (config->mode >= VeskTimerModeMax) {
        use_default("mode");
        config->mode = vesk_timer_config_default.mode;
        clean = false;
    }
    for (const NumberField& f : kNumbers) {
        const uint32_t value = config->*f.field;
        if (value < f.min || value > f.max) {
            use_default(f.key);
            config->*f.field = vesk_timer_config_default.*f.field;
            clean = false;
        }
    }
    return clean;
}

bool vesk_timer_settings_parse(const char* text, size_t size, VeskTimerConfig* config) {
    mirt_check(text && config);
    // A failed parse gives null, which the object test rejects and cJSON_Delete accepts, so no
    // separate null check is needed.
    cJSON* root = cJSON_ParseWithLength(text, size);
    bool ok = false;
    if (cJSON_IsObject(root)) {
        const cJSON* version = cJSON_GetObjectItem(root, "version");
        const cJSON* timer = cJSON_GetObjectItem(root, "timer");
        // Only version 0 is accepted; any other number, or a missing version, fails the whole
        // load.
        ok = cJSON_IsNumber(version) && cJSON_GetNumberValue(version) == 0 &&
             cJSON_IsObject(timer) && parse_timer(timer, config);
    }
    cJSON_Delete(root);
    return ok;
}

// The text is built with cJSON's allocator and then copied, so callers free it with mirt_free. The
// mode is checked first because it indexes the name table.
char* vesk_timer_settings_print(const VeskTimerConfig* config) {
    mirt_check(config && config->mode < VeskTimerModeMax);
    cJSON* root = cJSON_CreateObject();
    cJSON_AddNumberToObject(root, "version", 0);
    cJSON* timer = cJSON_AddObjectToObject(root, "timer");
    cJSON_AddStringToObject(timer, "mode", kModeTexts[config->mode]);
    for (const NumberField& f : kNumbers) cJSON_AddNumberToObject(timer, f.key, config->*f.field);
    cJSON_AddBoolToObject(timer, "enable_autostart", config->enable_autostart);
    cJSON_AddBoolToObject(timer, "enable_demo_mode", config->enable_demo_mode);
    char* printed = cJSON_Print(root);
    cJSON_Delete(root);
    mirt_check(printed);
    char* text = mirt_strdup(printed);
    cJSON_free(printed);
    return text;
}
