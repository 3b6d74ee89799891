// The device name: the user-visible name of the device, kept in a text file on the main volume,
// checked before it is stored, and announced to subscribers when it changes. Record
// "device_name", created by the start-up hook device_name_startup.
#pragma once

#include <cstddef>

#include "mirt/core/pubsub.h"
#include "mirt/core/string.h"

#define RECORD_DEVICE_NAME "device_name"
#define DEVICE_NAME_DEFAULT "Dravik"
#define DEVICE_NAME_PATH "/ext/apps_data/settings/name.txt"
#define DEVICE_NAME_DIR "/ext/apps_data/settings"
constexpr size_t DEVICE_NAME_MAX_LENGTH = 20;

typedef struct DeviceName DeviceName;

// The record's object; device_name_startup makes the system's one. Opens the storage record.
DeviceName* device_name_alloc();
void device_name_free(DeviceName* names);

// The stored name; the default when the file is missing or not valid (the default is then
// stored).
void device_name_get(DeviceName* names, MirtString* name);
// Validates, stores, then publishes the new name (a MirtString*) after the lock is released.
// On failure `error` (may be null) receives the reason and nothing changes.
bool device_name_set(DeviceName* names, const char* name, MirtString* error);
// 1..20 bytes of ASCII letters, digits, spaces and " !()-_=+;:,.?'|", not only spaces. On failure
// `error` (may be null) receives the reason; a refused byte that is not printable is written as
// "\xHH".
bool device_name_validate(const char* name, MirtString* error);
// The same for `size` bytes that may hold any byte (a file's content).
bool device_name_validate_bytes(const char* name, size_t size, MirtString* error);
MirtPubSub* device_name_get_pubsub(DeviceName* names);

// Start-up hook: creates the record and logs the stored name.
void device_name_startup();
