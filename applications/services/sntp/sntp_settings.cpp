// The settings table of network time in "/data/settings.json".
#include <cstddef>
#include <cstring>

#include "sntp_i.h"
#include "toolbox/settings_table.h"

namespace {

constexpr const char* kPath = "/data/settings.json";
constexpr const char* kDefaultServer = "udp://pool.ntp.org:123";

const int32_t kDefaultTimezone = 240;
const int32_t kDefaultBackground = 10800;
const int32_t kDefaultRetry = 600;
const int32_t kDefaultBootDelay = 300;
const bool kDefaultEnabled = true;

// The bounds are inclusive and apply to an int32 field read through the pointer the table
// supplies, so in_range<300, 3600> accepts both 300 and 3600.
template <int32_t Min, int32_t Max>
bool in_range(const void* value) {
    const int32_t v = *static_cast<const int32_t*>(value);
    return v >= Min && v <= Max;
}

bool server_valid(const void* value) {
    // strnlen stops at 64 bytes, so a buffer without a terminator measures 64 and is refused.
    const size_t length = strnlen(static_cast<const char*>(value), SNTP_SERVER_ADDRESS_SIZE);
    return length >= 1 && length <= 63;
}

typedef enum {
    SntpSettingIdxTimezone = 0,
    SntpSettingIdxBackgroundSyncInterval = 1,
    SntpSettingIdxRetrySyncInterval = 2,
    SntpSettingIdxBootDelay = 3,
    SntpSettingIdxServerAddress = 4,
    SntpSettingIdxIsEnabled = 5,
    SntpSettingIdxCount,
} SntpSettingIdx;

// Rows follow SntpSettingIdx order. Each row gives the key, a default, an optional validator, a
// type and the field's offset in SntpSettings; the string row also gives its buffer size.
// is_enabled has no validator.
const SettingsTableRow kSettings[SntpSettingIdxCount] = {
    {"timezone", &kDefaultTimezone, in_range<-720, 840>, SettingsTableTypeInt,
     offsetof(SntpSettings, timezone_offset), 0},
    {"background_sync_interval", &kDefaultBackground, in_range<7200, 172800>, SettingsTableTypeInt,
     offsetof(SntpSettings, background_sync_interval), 0},
    {"retry_sync_interval", &kDefaultRetry, in_range<300, 3600>, SettingsTableTypeInt,
     offsetof(SntpSettings, retry_sync_interval), 0},
    {"boot_delay", &kDefaultBootDelay, in_range<60, 600>, SettingsTableTypeInt,
     offsetof(SntpSettings, boot_delay), 0},
    {"server_address", kDefaultServer, server_valid, SettingsTableTypeString,
     offsetof(SntpSettings, server_address), SNTP_SERVER_ADDRESS_SIZE},
    {"is_enabled", &kDefaultEnabled, nullptr, SettingsTableTypeBool,
     offsetof(SntpSettings, is_enabled), 0},
};

}  // namespace

void sntp_settings_defaults(SntpSettings* settings) {
    // Zeroing first leaves server_address terminated after the strncpy, which copies at most 63
    // bytes.
    memset(settings, 0, sizeof(*settings));
    settings->timezone_offset = kDefaultTimezone;
    settings->background_sync_interval = kDefaultBackground;
    settings->retry_sync_interval = kDefaultRetry;
    settings->boot_delay = kDefaultBootDelay;
    strncpy(settings->server_address, kDefaultServer, sizeof(settings->server_address) - 1);
    settings->is_enabled = kDefaultEnabled;
}

bool sntp_settings_valid(const SntpSettings* settings) {
    const auto* base = reinterpret_cast<const uint8_t*>(settings);
    for (const SettingsTableRow& row : kSettings) {
        // Each validator gets the address of its own field, which is base plus the row's offset; a
        // row without a validator always passes.
        if (row.is_value_valid && !row.is_value_valid(base + row.offset)) return false;
    }
    return true;
}

bool sntp_settings_load(SntpSettings* settings) {
    // The struct holds the defaults before the table loader runs on it.
    sntp_settings_defaults(settings);
    return settings_table_load(kPath, kSettings, SntpSettingIdxCount, settings, SNTP_SETTINGS_TAG);
}

bool sntp_settings_save(const SntpSettings* settings) {
    const bool valid = sntp_settings_valid(settings);
    // The file is written even when a value is invalid; the result is false if either the check or
    // the write failed.
    const bool written =
        settings_table_save(kPath, kSettings, SntpSettingIdxCount, settings, SNTP_SETTINGS_TAG);
    return valid && written;
}
