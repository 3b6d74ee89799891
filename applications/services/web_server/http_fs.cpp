// HttpFs over the storage service. Each operation opens the "storage" record around its call.
#include "applications/services/web_server/http_fs.h"

#include "applications/services/storage/storage.h"
#include "mirt/core/log.h"
#include "mirt/core/record.h"

#define TAG "MongooseGlue"

namespace {

// The "storage" record for the length of one operation.
class StorageRef {
public:
    // Opens the record on construction and closes it on destruction, so every return path of an
    // operation releases it. Copying is deleted, so the record is closed exactly once.
    StorageRef() : storage_(static_cast<Storage*>(mirt_record_open(RECORD_STORAGE))) {}
    ~StorageRef() { mirt_record_close(RECORD_STORAGE); }
    StorageRef(const StorageRef&) = delete;
    StorageRef& operator=(const StorageRef&) = delete;
    Storage* get() const { return storage_; }

private:
    Storage* storage_;
};

// Returns 0 when the path cannot be stat'ed. Otherwise it returns read and write flags for every
// existing entry, plus the directory flag for directories.
int fs_stat(const char* path, size_t* size, time_t* mtime) {
    MIRT_LOG_D(TAG, "fs_stat: %s", path);
    StorageRef storage;
    FileInfo info = {};
    if (storage_common_stat(storage.get(), path, &info) != FSE_OK) return 0;
    if (size) *size = (size_t)info.size;
    if (mtime) {
        uint32_t timestamp = 0;
        // The timestamp call's result is not checked, so mtime stays 0 if the call leaves
        // timestamp unchanged.
        storage_common_timestamp(storage.get(), path, &timestamp);
        *mtime = (time_t)timestamp;
    }
    return HTTP_FS_READ | HTTP_FS_WRITE | (file_info_is_dir(&info) ? HTTP_FS_DIR : 0);
}

void fs_list(const char* path, void (*fn)(const char*, void*), void* user_data) {
    MIRT_LOG_D(TAG, "fs_list: %s", path);
    StorageRef storage;
    File* dir = storage_file_alloc(storage.get());
    if (storage_dir_open(dir, path)) {
        // Each entry name goes to fn with user_data. The handle is freed whether or not the
        // directory opened.
        char name[256];
        while (storage_dir_read(dir, nullptr, name, sizeof(name))) fn(name, user_data);
    }
    storage_file_free(dir);
}

void* fs_open(const char* path, int flags) {
    MIRT_LOG_D(TAG, "fs_open: %s (flags: 0x%x)", path, (unsigned)flags);
    // Directory handles are not offered; the caller gets null, as for a failed open.
    if (flags & HTTP_FS_OPEN_DIR) {
        MIRT_LOG_W(TAG, "TODO: %s MG_FS_DIR", path);
        return nullptr;
    }
    StorageRef storage;
    File* file = storage_file_alloc(storage.get());
    // The server thread never waits for a file another of its connections holds open: that
    // connection could only close it on this same thread.
    const bool opened =
        (flags & HTTP_FS_OPEN_WRITE)
            ? storage_file_open_nowait(file, path, FSAM_READ_WRITE, FSOM_OPEN_APPEND)
            : storage_file_open_nowait(file, path, FSAM_READ, FSOM_OPEN_EXISTING);
    if (!opened) {
        storage_file_free(file);
        return nullptr;
    }
    // The File itself is the opaque handle the server passes back to the other operations.
    return file;
}

void fs_close(void* fd) {
    MIRT_LOG_D(TAG, "fs_close");
    // The record is held while the handle is freed, as for every other file call.
    StorageRef storage;
    storage_file_free(static_cast<File*>(fd));
}

size_t fs_read(void* fd, void* buf, size_t len) {
    MIRT_LOG_T(TAG, "fs_read: %zu", len);
    StorageRef storage;
    return storage_file_read(static_cast<File*>(fd), buf, len);
}

size_t fs_write(void* fd, const void* buf, size_t len) {
    MIRT_LOG_T(TAG, "fs_write: %zu", len);
    StorageRef storage;
    return storage_file_write(static_cast<File*>(fd), buf, len);
}

size_t fs_seek(void* fd, size_t offset) {
    MIRT_LOG_D(TAG, "fs_seek: %zu", offset);
    StorageRef storage;
    File* file = static_cast<File*>(fd);
    storage_file_seek(file, (uint32_t)offset, true);
    // Returns the position actually reached, which the caller can compare with the offset it asked
    // for.
    return (size_t)storage_file_tell(file);
}

bool fs_rename(const char* from, const char* to) {
    (void)to;
    MIRT_LOG_W(TAG, "TODO: %s", "fs_rename");
    (void)from;
    return false;
}

bool fs_remove(const char* path) {
    MIRT_LOG_D(TAG, "fs_remove: %s", path);
    StorageRef storage;
    return storage_common_remove(storage.get(), path) == FSE_OK;
}

bool fs_mkdir(const char* path) {
    MIRT_LOG_D(TAG, "fs_mkdir: %s", path);
    StorageRef storage;
    return storage_common_mkdir(storage.get(), path) == FSE_OK;
}

// The initializer is positional, so the order must match the HttpFs fields.
const HttpFs kStorageFs = {fs_stat,  fs_list, fs_open,   fs_close,  fs_read,
                           fs_write, fs_seek, fs_rename, fs_remove, fs_mkdir};

}  // namespace

// Returns a static table, so the pointer stays valid for the program's whole run.
const HttpFs* http_fs_get() {
    return &kStorageFs;
}
