// Typed setting tables: one row per setting of a service (JSON key, default, optional validity
// predicate, type), indexed by the service's own enumeration, loaded from and saved to one
// JsonConfig file. Each row names where its value lives in the service's settings structure.
#pragma once

#include <cstddef>
#include <cstdint>

typedef enum {
    SettingsTableTypeInt = 0,     // int32_t
    SettingsTableTypeString = 1,  // char[size]
    SettingsTableTypeBool = 2,    // bool
} SettingsTableType;

typedef bool (*SettingsTableIsValueValid)(const void* value);

typedef struct {
    const char* name;
    // int32_t*, const char*, bool*. Only a string may have none (null): it is then optional, a
    // missing or mistyped key loads as "" and nothing is added to the file.
    const void* default_value;
    SettingsTableIsValueValid is_value_valid;
    SettingsTableType type;
    size_t offset;  // of the value in the settings structure
    size_t size;    // of a string field, terminator included
} SettingsTableRow;

// Reads every row in order: a missing or mistyped key takes the default (in memory and in the
// file, so the file heals at the first read) with log W "Failed to load %s setting, using
// default"; a value that the predicate refuses loads the default in memory only, with log W
// "Invalid %s setting, loading default". A file that cannot be parsed reads as empty and is
// rewritten with the defaults. Readers of settings files go through a table, so no key is read
// without its default.
// True when the file opened (Ok or Missing) and the write-back succeeded.
bool settings_table_load(const char* file_path, const SettingsTableRow* table, size_t count,
                         void* settings, const char* tag);
// Writes every row whose value the predicate accepts; refused values log W
// "Invalid %s setting save attempt" and keep the stored key.
bool settings_table_save(const char* file_path, const SettingsTableRow* table, size_t count,
                         const void* settings, const char* tag);
