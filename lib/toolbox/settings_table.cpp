/*
 * Loads and saves a service's settings structure through a JsonConfig file, driven by a table of
 * rows. Each row's type selects a pair of load and save functions from kActions, and its offset
 * locates the value inside the caller's structure, so the loops work with any field layout.
 * Loading relies on the JsonConfig read functions to store defaults into the tree, and on
 * json_config_free to write the healed file back.
 */
#include "toolbox/settings_table.h"

#include <cstdio>
#include <cstring>

#include "mirt/core/check.h"
#include "mirt/core/log.h"
#include "toolbox/json_config.h"

namespace {

typedef struct {
    JsonConfigStatus (*load)(JsonConfig* config, const SettingsTableRow* row, void* value);
    JsonConfigStatus (*save)(JsonConfig* config, const SettingsTableRow* row, const void* value);
} SettingsTableActions;

// With a default given, a missing or mistyped key puts the default both in `value` and in the
// tree, which is what heals the file.
JsonConfigStatus load_int(JsonConfig* config, const SettingsTableRow* row, void* value) {
    return json_config_read_int(config, row->name, static_cast<int32_t*>(value),
                                static_cast<const int32_t*>(row->default_value));
}

JsonConfigStatus save_int(JsonConfig* config, const SettingsTableRow* row, const void* value) {
    return json_config_write_int(config, row->name, *static_cast<const int32_t*>(value));
}

// The string is read into a temporary and copied into the fixed char[size] field, truncated to
// size - 1 characters: with size 8, "longvalue" lands as "longval". The read status is returned as
// is.
JsonConfigStatus load_string(JsonConfig* config, const SettingsTableRow* row, void* value) {
    MirtString* text = mirt_string_alloc();
    const JsonConfigStatus status =
        json_config_read_str(config, row->name, text, static_cast<const char*>(row->default_value));
    snprintf(static_cast<char*>(value), row->size, "%s", mirt_string_get_cstr(text));
    mirt_string_free(text);
    return status;
}

JsonConfigStatus save_string(JsonConfig* config, const SettingsTableRow* row, const void* value) {
    return json_config_write_str(config, row->name, static_cast<const char*>(value));
}

JsonConfigStatus load_bool(JsonConfig* config, const SettingsTableRow* row, void* value) {
    return json_config_read_bool(config, row->name, static_cast<bool*>(value),
                                 static_cast<const bool*>(row->default_value));
}

JsonConfigStatus save_bool(JsonConfig* config, const SettingsTableRow* row, const void* value) {
    return json_config_write_bool(config, row->name, *static_cast<const bool*>(value));
}

// Indexed by SettingsTableType, so the entries must stay in the order of the enumeration values 0,
// 1 and 2.
const SettingsTableActions kActions[] = {
    {load_int, save_int},        // SettingsTableTypeInt
    {load_string, save_string},  // SettingsTableTypeString
    {load_bool, save_bool},      // SettingsTableTypeBool
};

// Int and bool rows dereference their default, so they need one; a string row without a default
// becomes "".
void set_default(const SettingsTableRow* row, void* value) {
    switch (row->type) {
        case SettingsTableTypeInt:
            *static_cast<int32_t*>(value) = *static_cast<const int32_t*>(row->default_value);
            break;
        case SettingsTableTypeString:
            snprintf(static_cast<char*>(value), row->size, "%s",
                     row->default_value ? static_cast<const char*>(row->default_value) : "");
            break;
        case SettingsTableTypeBool:
            *static_cast<bool*>(value) = *static_cast<const bool*>(row->default_value);
            break;
    }
}

const SettingsTableActions& actions(const SettingsTableRow* row) {
    // Checks each row before use: a name, a default for every non-string type, a known type, and
    // room for at least the terminator in a string field.
    mirt_check(row->name && (row->default_value || row->type == SettingsTableTypeString));
    mirt_check((size_t)row->type < sizeof(kActions) / sizeof(kActions[0]));
    mirt_check(row->type != SettingsTableTypeString || row->size > 0);
    return kActions[row->type];
}

}  // namespace

bool settings_table_load(const char* file_path, const SettingsTableRow* table, size_t count,
                         void* settings, const char* tag) {
    mirt_check(file_path && table && settings && tag);
    JsonConfig* config = json_config_alloc();
    const JsonConfigStatus open_status = json_config_open(config, file_path);
    // Only a failure to open or read stops loading; Missing means empty or unparsable content, and
    // loading goes on with defaults.
    if (open_status == JsonConfigStatusError) {
        // Nothing readable: every setting takes its default, nothing is written.
        for (size_t i = 0; i < count; i++) {
            set_default(&table[i], static_cast<uint8_t*>(settings) + table[i].offset);
        }
        json_config_free(config);
        return false;
    }
    for (size_t i = 0; i < count; i++) {
        const SettingsTableRow* row = &table[i];
        void* value = static_cast<uint8_t*>(settings) + row->offset;
        if (actions(row).load(config, row, value) != JsonConfigStatusOk) {
            // The read has already stored the default in `value`; only an optional string without
            // a default needs set_default to make it "".
            if (row->default_value) {
                MIRT_LOG_W(tag, "Failed to load %s setting, using default", row->name);
            } else {
                set_default(row, value);
            }
        } else if (row->is_value_valid && !row->is_value_valid(value)) {
            MIRT_LOG_W(tag, "Invalid %s setting, loading default", row->name);
            // The rejected value stays in the tree, so the file keeps it; only memory takes the
            // default.
            set_default(row, value);
        }
    }
    // Success also requires that writing back the defaults added during the reads succeeded.
    return json_config_free(config) == JsonConfigStatusOk;
}

bool settings_table_save(const char* file_path, const SettingsTableRow* table, size_t count,
                         const void* settings, const char* tag) {
    mirt_check(file_path && table && settings && tag);
    JsonConfig* config = json_config_alloc();
    if (json_config_open(config, file_path) == JsonConfigStatusError) {
        json_config_free(config);
        return false;
    }
    for (size_t i = 0; i < count; i++) {
        const SettingsTableRow* row = &table[i];
        const void* value = static_cast<const uint8_t*>(settings) + row->offset;
        if (row->is_value_valid && !row->is_value_valid(value)) {
            MIRT_LOG_W(tag, "Invalid %s setting save attempt", row->name);
            continue;
        }
        // The write status is ignored; only the final write-back at free decides the result.
        actions(row).save(config, row, value);
    }
    return json_config_free(config) == JsonConfigStatusOk;
}
