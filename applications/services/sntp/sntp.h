// Network time: keeps the real-time clock right. The clock holds local time; this service owns
// the time-zone offset, fetches UTC from an SNTP server over Wi-Fi after start, on every Wi-Fi
// connect and then periodically, and converts between local and UTC time. Thread "SntpSrv",
// record "sntp".
#pragma once

#include <cstdint>

#define RECORD_SNTP "sntp"

constexpr size_t SNTP_SERVER_ADDRESS_SIZE = 64;

typedef struct {
    int32_t timezone_offset;                        // minutes east of UTC, -720 to 840
    int32_t background_sync_interval;               // seconds, 7200 to 172800
    int32_t retry_sync_interval;                    // seconds, 300 to 3600
    int32_t boot_delay;                             // seconds, 60 to 600
    char server_address[SNTP_SERVER_ADDRESS_SIZE];  // "udp://host:123", 1 to 63 characters
    bool is_enabled;
} SntpSettings;

typedef enum : uint8_t {
    SntpStateBoot = 0,
    SntpStateInSync = 1,
    SntpStateRetry = 2,
} SntpState;

typedef struct Sntp Sntp;

int32_t sntp_srv(void* context);

void sntp_get_settings(Sntp* sntp, SntpSettings* settings);
// Saves and reloads the settings; when enabled, synchronises at once and then retries on the
// retry interval; when disabled, stops the timer. False when a value was out of range (that key
// keeps its stored value) or the file could not be written or read back.
bool sntp_set_settings(Sntp* sntp, const SntpSettings* settings);
// UTC from the clock: seconds, and milliseconds (the clock's sub-second part included).
int64_t sntp_get_utc_timestamp(Sntp* sntp);
uint64_t sntp_get_utc_timestamp_ms(Sntp* sntp);
