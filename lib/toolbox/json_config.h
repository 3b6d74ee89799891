// Small JSON settings files: open (read and parse), read and write keys in memory, free (write
// back when something changed). Missing or corrupt files heal: they read as an empty object and
// are rewritten at free. The rewrite replaces the file as a whole, so an interrupted write
// leaves the previous or the new file.
#pragma once

#include <cstdint>

#include "mirt/core/string.h"

typedef struct JsonConfig JsonConfig;

typedef enum : uint8_t {
    JsonConfigStatusOk = 0,
    JsonConfigStatusMissing = 1,  // empty or unparsable file, absent key, or wrong JSON type
    JsonConfigStatusError = 2,    // the file could not be opened, read or written
} JsonConfigStatus;

JsonConfig* json_config_alloc();
// Reads and parses the file. A missing file is created at once holding an empty object (so even
// a pure read leaves a file behind, never an empty one). Opening an instance twice crashes.
JsonConfigStatus json_config_open(JsonConfig* inst, const char* file_path);

// Reads a key; when absent or of the wrong type and a default is given, the default is stored
// in the tree and in `val`. Ok only when the key was there with the right type.
JsonConfigStatus json_config_read_int(JsonConfig* inst, const char* key, int32_t* val,
                                      const int32_t* val_default);
JsonConfigStatus json_config_read_number(JsonConfig* inst, const char* key, float* val,
                                         const float* val_default);
JsonConfigStatus json_config_read_bool(JsonConfig* inst, const char* key, bool* val,
                                       const bool* val_default);
JsonConfigStatus json_config_read_str(JsonConfig* inst, const char* key, MirtString* val,
                                      const char* val_default);

// Replaces the key (it moves to the end of the object).
JsonConfigStatus json_config_write_int(JsonConfig* inst, const char* key, int32_t val);
JsonConfigStatus json_config_write_number(JsonConfig* inst, const char* key, float val);
JsonConfigStatus json_config_write_bool(JsonConfig* inst, const char* key, bool val);
JsonConfigStatus json_config_write_str(JsonConfig* inst, const char* key, const char* val);
JsonConfigStatus json_config_delete(JsonConfig* inst, const char* key);

// Writes back when pending, then frees everything. Error when the write-back failed.
JsonConfigStatus json_config_free(JsonConfig* inst);

// One key: open, read or write, free.
JsonConfigStatus json_config_read_single_int(const char* file_path, const char* key, int32_t* val,
                                             const int32_t* val_default);
JsonConfigStatus json_config_read_single_number(const char* file_path, const char* key, float* val,
                                                const float* val_default);
JsonConfigStatus json_config_read_single_str(const char* file_path, const char* key,
                                             MirtString* val, const char* val_default);
JsonConfigStatus json_config_write_single_int(const char* file_path, const char* key, int32_t val);
JsonConfigStatus json_config_write_single_number(const char* file_path, const char* key, float val);
JsonConfigStatus json_config_write_single_str(const char* file_path, const char* key,
                                              const char* val);
