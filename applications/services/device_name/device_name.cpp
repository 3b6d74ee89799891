// The record, the name file and the start-up hook. Every read and write of the file holds the
// record's mutex; subscribers hear of a new name after it is released.
#include "applications/services/device_name/device_name.h"

#include <cstring>

#include "applications/services/storage/storage.h"
#include "mirt/core/check.h"
#include "mirt/core/log.h"
#include "mirt/core/memmgr.h"
#include "mirt/core/mutex.h"
#include "mirt/core/record.h"
#include "toolbox/path.h"

// Log tag shared by every message from this service.
#define TAG "Name"

// The record's object: `lock` serializes every read and write of the name file, `on_change`
// carries each newly stored name, and `storage` is the storage record, opened in device_name_alloc
// and closed in device_name_free.
struct DeviceName {
    MirtMutex* lock;
    MirtPubSub* on_change;
    Storage* storage;
};

namespace {

// Writes `size` bytes with no terminator into a file truncated by FSOM_CREATE_ALWAYS, making the
// settings directory first; for example "Desk 42" becomes a 7-byte file. Returns true only when
// the open, the full write and the close all succeed.
bool save(DeviceName* names, const char* name, size_t size) {
    if (path_recursive_create_dir(names->storage, DEVICE_NAME_DIR) != 0) {
        MIRT_LOG_W(TAG, "Unable to create settings dir");
        return false;
    }
    File* file = storage_file_alloc(names->storage);
    bool ok = storage_file_open(file, DEVICE_NAME_PATH, FSAM_WRITE, FSOM_CREATE_ALWAYS);
    if (!ok) {
        MIRT_LOG_W(TAG, "Unable to create name file");
    } else if (storage_file_write(file, name, size) != size) {
        MIRT_LOG_W(TAG, "Unable to write name");
        ok = false;
    }
    // A rewrite replaces the old file only when it is closed complete.
    ok = storage_file_close(file) && ok;
    // The handle is freed on every path, after the close above.
    storage_file_free(file);
    return ok;
}

// The stored name, when the file holds a valid one.
bool load(DeviceName* names, MirtString* name) {
    File* file = storage_file_alloc(names->storage);
    bool ok = false;
    // Holds at most 20 bytes and no terminator, so a longer file yields only its first 20 bytes. A
    // 25-byte file with valid leading bytes gives a 20-byte name and is left unchanged on disk.
    char buffer[DEVICE_NAME_MAX_LENGTH];
    if (!storage_file_open(file, DEVICE_NAME_PATH, FSAM_READ, FSOM_OPEN_EXISTING)) {
        MIRT_LOG_W(TAG, "Unable to open file config");
    } else if (storage_file_size(file) == 0) {
        MIRT_LOG_W(TAG, "File is empty");
    } else {
        const size_t size = storage_file_read(file, buffer, sizeof(buffer));
        if (size == 0) {
            MIRT_LOG_W(TAG, "Unable to read name from file");
        } else if (!device_name_validate_bytes(buffer, size, nullptr)) {
            MIRT_LOG_W(TAG, "Disallowed device name in storage");
        } else {
            // `name` is cleared only here, so a failed load leaves the caller's string untouched.
            mirt_string_reset(name);
            // Bytes are appended one at a time because `buffer` is not zero-terminated.
            for (size_t i = 0; i < size; i++) mirt_string_push_back(name, buffer[i]);
            ok = true;
        }
    }
    storage_file_free(file);
    return ok;
}

// The caller must hold `lock`. When the file gives no valid name, the default is both returned and
// written back, so the next read finds a valid file. A failed write is only logged, and the caller
// still gets the default.
void read_locked(DeviceName* names, MirtString* name) {
    if (load(names, name)) return;
    MIRT_LOG_I(TAG, "Default name used");
    mirt_string_set_str(name, DEVICE_NAME_DEFAULT);
    // sizeof minus 1 leaves out the terminator, so "Dravik" is stored as 6 bytes.
    if (!save(names, DEVICE_NAME_DEFAULT, sizeof(DEVICE_NAME_DEFAULT) - 1)) {
        MIRT_LOG_E(TAG, "Failed to save name");
    }
}

}  // namespace

DeviceName* device_name_alloc() {
    DeviceName* names = mirt_new_zeroed<DeviceName>();
    names->lock = mirt_mutex_alloc(MirtMutexTypeNormal);
    names->on_change = mirt_pubsub_alloc();
    // The storage record stays open for the object's whole life.
    names->storage = static_cast<Storage*>(mirt_record_open(RECORD_STORAGE));
    return names;
}

void device_name_free(DeviceName* names) {
    mirt_check(names);
    mirt_record_close(RECORD_STORAGE);
    mirt_pubsub_free(names->on_change);
    mirt_mutex_free(names->lock);
    mirt_free(names);
}

void device_name_get(DeviceName* names, MirtString* name) {
    mirt_check(names && name);
    // Waits with no timeout, so a read waits for any save in progress.
    mirt_check(mirt_mutex_acquire(names->lock, MirtWaitForever) == MirtStatusOk);
    read_locked(names, name);
    mirt_check(mirt_mutex_release(names->lock) == MirtStatusOk);
}

bool device_name_set(DeviceName* names, const char* name, MirtString* error) {
    mirt_check(names && name);
    // Validation runs before the lock is taken. A refused name never touches the file, and `error`
    // keeps the validator's text.
    if (!device_name_validate(name, error)) return false;
    mirt_check(mirt_mutex_acquire(names->lock, MirtWaitForever) == MirtStatusOk);
    // Validation has already bounded strlen to 1..20 bytes.
    const bool saved = save(names, name, strlen(name));
    mirt_check(mirt_mutex_release(names->lock) == MirtStatusOk);
    // This is checked only after the lock is released, so a failed save still frees the lock.
    if (!saved) {
        if (error) mirt_string_set_str(error, "Failed to save name");
        return false;
    }
    MIRT_LOG_I(TAG, "New name: %s", name);
    // The event is sent outside the lock, so a subscriber can call device_name_get without
    // blocking on the normal mutex. The copy is freed once publish returns, so a subscriber may
    // use the message only inside its callback.
    MirtString* published = mirt_string_alloc_set_str(name);
    mirt_pubsub_publish(names->on_change, published);
    mirt_string_free(published);
    return true;
}

MirtPubSub* device_name_get_pubsub(DeviceName* names) {
    mirt_check(names);
    return names->on_change;
}

// The name is read, and the default file created if needed, before the record is published. The
// object is never freed here, because the record keeps it.
void device_name_startup() {
    DeviceName* names = device_name_alloc();
    MirtString* name = mirt_string_alloc();
    device_name_get(names, name);
    mirt_record_create(RECORD_DEVICE_NAME, names);
    MIRT_LOG_I(TAG, "Device name: %s", mirt_string_get_cstr(name));
    mirt_string_free(name);
}
