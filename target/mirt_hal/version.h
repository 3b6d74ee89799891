// Firmware version record and device identity.
#pragma once

#include <cstdint>

#include "version/version.h"
typedef struct MirtString MirtString;

const Version* mirt_hal_version_get_firmware_version();
uint8_t mirt_hal_version_get_hw_target();
// The 96-bit unique id as words, word 0 lowest.
void mirt_hal_version_get_uid(uint32_t uid[3]);
// The unique id as 24 lower-case hex digits, highest word first, into `out` (>= 25 bytes).
void mirt_hal_version_get_uid_cstr(char out[25]);
// The same text into `string`.
void mirt_hal_version_get_uid_str(MirtString* string);
// The device MAC address: 3-byte vendor prefix, then bytes taken from the unique id.
const uint8_t* mirt_hal_version_get_ble_mac();

typedef void (*MirtHalInfoCallback)(const char* key, const char* value, bool last, void* context);
// Device information as key/value properties; key parts are joined with `separator`.
void mirt_hal_info_get(MirtHalInfoCallback out, char separator, void* context);

// Board side: loads the unique id of this data folder, making one on the first boot.
void mirt_hal_version_init();
