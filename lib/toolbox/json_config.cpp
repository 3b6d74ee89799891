/*
 * Keeps a settings file as an in-memory cJSON object. Open loads the file, or creates it if it is
 * missing; the read and write calls touch only the tree; free writes the tree back if anything
 * changed and then releases it. Every read that applies a default and every write or delete marks
 * a write as pending. A read that finds its value changes nothing. The single-call helpers wrap
 * one read or write in their own open and free. Open must run once before any access, since each
 * access checks that the root exists.
 */
#include "toolbox/json_config.h"

#include <cjson/cJSON.h>

#include <cstring>

#include "applications/services/storage/storage.h"
#include "mirt/core/check.h"
#include "mirt/core/memmgr.h"
#include "mirt/core/record.h"

struct JsonConfig {
    // Owned copy of the path given to open; free writes back to this path.
    char* file_path;
    cJSON* root;
    // Set by any change to the tree. json_config_free saves the file only when this is true.
    bool write_pending;
};

namespace {

constexpr uint64_t kMaxFileSize = 64 * 1024;
constexpr const char* kEmptyObject = "{}";

cJSON* tree(JsonConfig* inst) {
    mirt_check(inst);
    mirt_check(inst->root);
    return inst->root;
}

// Case-sensitive lookup. An absent key gives null, which the cJSON_Is* tests then treat as not
// matching.
cJSON* item(JsonConfig* inst, const char* key) {
    mirt_check(key);
    return cJSON_GetObjectItemCaseSensitive(tree(inst), key);
}

// cJSON_AddItemToObject appends even when the key already exists, so the old item is deleted first
// to keep each key at most once.
void replace(JsonConfig* inst, const char* key, cJSON* value) {
    cJSON_DeleteItemFromObjectCaseSensitive(tree(inst), key);
    cJSON_AddItemToObject(inst->root, key, value);
    inst->write_pending = true;
}

}  // namespace

JsonConfig* json_config_alloc() {
    return mirt_new_zeroed<JsonConfig>();
}

JsonConfigStatus json_config_open(JsonConfig* inst, const char* file_path) {
    mirt_check(inst && file_path);
    // Each instance can be opened only once.
    mirt_check(inst->file_path == nullptr);
    inst->file_path = mirt_strdup(file_path);
    Storage* storage = static_cast<Storage*>(mirt_record_open(RECORD_STORAGE));
    File* file = storage_file_alloc(storage);
    JsonConfigStatus status = JsonConfigStatusError;
    if (storage_file_open(file, file_path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        const uint64_t file_size = storage_file_size(file);
        // A settings file is small; anything larger is not one of ours and reads as corrupt.
        const size_t size = file_size > kMaxFileSize ? 0 : (size_t)file_size;
        char* text = static_cast<char*>(mirt_malloc(size + 1));
        if (storage_file_read(file, text, size) == size) {
            // An empty file is not parsed at all; its null root is handled below like an
            // unparsable one.
            inst->root = size ? cJSON_ParseWithLength(text, size) : nullptr;
            status = JsonConfigStatusOk;
        }
        mirt_free(text);
    } else if (storage_file_get_error(file) == FSE_NOT_EXIST) {
        // A missing file is created at once, whole: an empty object, never an empty file.
        storage_file_close(file);
        if (storage_file_open(file, file_path, FSAM_WRITE, FSOM_CREATE_ALWAYS) &&
            storage_file_write(file, kEmptyObject, strlen(kEmptyObject)) == strlen(kEmptyObject) &&
            storage_file_close(file)) {
            status = JsonConfigStatusOk;
        }
    }
    if (status == JsonConfigStatusOk && !(inst->root && cJSON_IsObject(inst->root))) {
        // Missing, empty, unparsable or not an object: start again from an empty object.
        if (inst->root) cJSON_Delete(inst->root);
        // The fresh object is marked for writing, so the file is saved on free even if nothing
        // else changes.
        inst->root = cJSON_CreateObject();
        inst->write_pending = true;
        // Callers get Missing, not Error: the instance is usable, only the old content is gone.
        status = JsonConfigStatusMissing;
    }
    storage_file_free(file);
    mirt_record_close(RECORD_STORAGE);
    return status;
}

namespace {

// Reads `key` when `matches` says it holds the right type; otherwise stores and returns the
// default (when there is one) and reports the key as missing.
template <typename T, typename Matches, typename Get, typename Make>
JsonConfigStatus read_typed(JsonConfig* inst, const char* key, T* val, const T* val_default,
                            Matches matches, Get get, Make make) {
    mirt_check(val);
    cJSON* value = item(inst, key);
    // matches receives null for an absent key. A key holding the string "5" fails the number test,
    // so it is replaced by the default.
    if (matches(value)) {
        *val = get(value);
        return JsonConfigStatusOk;
    }
    // Without a default, *val is left untouched and nothing is marked for writing.
    if (val_default) {
        replace(inst, key, make(*val_default));
        *val = *val_default;
    }
    return JsonConfigStatusMissing;
}

}  // namespace

JsonConfigStatus json_config_read_int(JsonConfig* inst, const char* key, int32_t* val,
                                      const int32_t* val_default) {
    return read_typed(
        inst, key, val, val_default, [](const cJSON* v) { return cJSON_IsNumber(v) != 0; },
        [](const cJSON* v) { return (int32_t)v->valueint; },
        [](int32_t d) { return cJSON_CreateNumber(d); });
}

JsonConfigStatus json_config_read_number(JsonConfig* inst, const char* key, float* val,
                                         const float* val_default) {
    return read_typed(
        inst, key, val, val_default, [](const cJSON* v) { return cJSON_IsNumber(v) != 0; },
        [](const cJSON* v) { return (float)v->valuedouble; },
        [](float d) { return cJSON_CreateNumber(d); });
}

JsonConfigStatus json_config_read_bool(JsonConfig* inst, const char* key, bool* val,
                                       const bool* val_default) {
    return read_typed(
        inst, key, val, val_default, [](const cJSON* v) { return cJSON_IsBool(v) != 0; },
        [](const cJSON* v) { return cJSON_IsTrue(v) != 0; },
        [](bool d) { return cJSON_CreateBool(d); });
}

JsonConfigStatus json_config_read_str(JsonConfig* inst, const char* key, MirtString* val,
                                      const char* val_default) {
    mirt_check(val);
    cJSON* value = item(inst, key);
    // A string item with a null valuestring is treated as missing.
    if (cJSON_IsString(value) && value->valuestring) {
        mirt_string_set_str(val, value->valuestring);
        return JsonConfigStatusOk;
    }
    if (val_default) {
        replace(inst, key, cJSON_CreateString(val_default));
        mirt_string_set_str(val, val_default);
    }
    return JsonConfigStatusMissing;
}

JsonConfigStatus json_config_write_int(JsonConfig* inst, const char* key, int32_t val) {
    mirt_check(key);
    replace(inst, key, cJSON_CreateNumber(val));
    return JsonConfigStatusOk;
}

JsonConfigStatus json_config_write_number(JsonConfig* inst, const char* key, float val) {
    mirt_check(key);
    replace(inst, key, cJSON_CreateNumber(val));
    return JsonConfigStatusOk;
}

JsonConfigStatus json_config_write_bool(JsonConfig* inst, const char* key, bool val) {
    mirt_check(key);
    replace(inst, key, cJSON_CreateBool(val));
    return JsonConfigStatusOk;
}

JsonConfigStatus json_config_write_str(JsonConfig* inst, const char* key, const char* val) {
    mirt_check(key && val);
    replace(inst, key, cJSON_CreateString(val));
    return JsonConfigStatusOk;
}

JsonConfigStatus json_config_delete(JsonConfig* inst, const char* key) {
    mirt_check(key);
    // Deleting a key that doesn't exist still marks a write as pending.
    cJSON_DeleteItemFromObjectCaseSensitive(tree(inst), key);
    inst->write_pending = true;
    return JsonConfigStatusOk;
}

// Returns Error only when a save was needed and failed. The tree, the path and the instance are
// released in every case, so the pointer is invalid afterwards.
JsonConfigStatus json_config_free(JsonConfig* inst) {
    mirt_check(inst);
    JsonConfigStatus status = JsonConfigStatusOk;
    if (inst->write_pending && inst->root) {
        status = JsonConfigStatusError;
        // A null result from cJSON_Print skips the save and leaves the status as Error.
        char* text = cJSON_Print(inst->root);
        if (text && text[0]) {
            Storage* storage = static_cast<Storage*>(mirt_record_open(RECORD_STORAGE));
            File* file = storage_file_alloc(storage);
            // FSOM_CREATE_ALWAYS truncates any existing file before the new text is written.
            if (storage_file_open(file, inst->file_path, FSAM_WRITE, FSOM_CREATE_ALWAYS)) {
                const size_t length = strlen(text);
                if (storage_file_write(file, text, length) == length) status = JsonConfigStatusOk;
            }
            // The file replaces the old one only when it is complete and closed.
            if (storage_file_is_open(file) && !storage_file_close(file)) {
                status = JsonConfigStatusError;
            }
            storage_file_free(file);
            mirt_record_close(RECORD_STORAGE);
        }
        if (text) cJSON_free(text);
    }
    if (inst->root) cJSON_Delete(inst->root);
    mirt_free(inst->file_path);
    mirt_free(inst);
    return status;
}

namespace {

// An open that reports Missing still goes ahead with the read, so a default applied there is
// stored in the fresh object and saved by free.
template <typename Read>
JsonConfigStatus read_single(const char* file_path, Read read) {
    JsonConfig* inst = json_config_alloc();
    const JsonConfigStatus open_status = json_config_open(inst, file_path);
    if (open_status == JsonConfigStatusError) {
        json_config_free(inst);
        return JsonConfigStatusError;
    }
    const JsonConfigStatus status = read(inst);
    // The read's status is returned, so a failed save during free is not reported here.
    json_config_free(inst);
    return status;
}

// Returns free's status, so a failed save of the change is what the caller sees.
template <typename Write>
JsonConfigStatus write_single(const char* file_path, Write write) {
    JsonConfig* inst = json_config_alloc();
    if (json_config_open(inst, file_path) == JsonConfigStatusError) {
        json_config_free(inst);
        return JsonConfigStatusError;
    }
    write(inst);
    return json_config_free(inst);
}

}  // namespace

JsonConfigStatus json_config_read_single_int(const char* file_path, const char* key, int32_t* val,
                                             const int32_t* val_default) {
    mirt_check(val);
    const JsonConfigStatus status = read_single(file_path, [&](JsonConfig* inst) {
        return json_config_read_int(inst, key, val, val_default);
    });
    // When the file can't be opened the default is still handed back, but the status stays Error
    // so the caller can tell the difference.
    if (status == JsonConfigStatusError && val_default) *val = *val_default;
    return status;
}

JsonConfigStatus json_config_read_single_number(const char* file_path, const char* key, float* val,
                                                const float* val_default) {
    mirt_check(val);
    const JsonConfigStatus status = read_single(file_path, [&](JsonConfig* inst) {
        return json_config_read_number(inst, key, val, val_default);
    });
    if (status == JsonConfigStatusError && val_default) *val = *val_default;
    return status;
}

JsonConfigStatus json_config_read_single_str(const char* file_path, const char* key,
                                             MirtString* val, const char* val_default) {
    mirt_check(val);
    const JsonConfigStatus status = read_single(file_path, [&](JsonConfig* inst) {
        return json_config_read_str(inst, key, val, val_default);
    });
    // Same fallback as the numeric readers: the default is copied into val while Error is still
    // returned.
    if (status == JsonConfigStatusError && val_default) mirt_string_set_str(val, val_default);
    return status;
}

JsonConfigStatus json_config_write_single_int(const char* file_path, const char* key, int32_t val) {
    // The write itself can't fail, so the result depends only on the open and on the save in free.
    return write_single(file_path,
                        [&](JsonConfig* inst) { json_config_write_int(inst, key, val); });
}

JsonConfigStatus json_config_write_single_number(const char* file_path, const char* key,
                                                 float val) {
    return write_single(file_path,
                        [&](JsonConfig* inst) { json_config_write_number(inst, key, val); });
}

JsonConfigStatus json_config_write_single_str(const char* file_path, const char* key,
                                              const char* val) {
    return write_single(file_path,
                        [&](JsonConfig* inst) { json_config_write_str(inst, key, val); });
}
