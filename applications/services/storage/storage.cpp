// The client side: every operation becomes one request to the storage thread.
#include <algorithm>

#include "applications/services/storage/storage_i.h"
#include "mirt/core/api_lock.h"
#include "mirt/core/check.h"
#include "mirt/core/event_flag.h"
#include "mirt/core/log.h"
#include "mirt/core/memmgr.h"

#define TAG "StorageApi"

namespace {

// Largest piece of one read or write request. The byte count travels as a uint16_t, so 65535 is
// its ceiling, and larger transfers are split by the loops below.
constexpr size_t kMaxRequest = 65535;
// Bit of the event flag that open_waiting waits on; on_storage_event sets it on every file or
// directory close.
constexpr uint32_t kCloseEvent = 1u;

// Hands one request to the storage thread and blocks until its lock is released. The message
// carries pointers to `data` and `ret`, which live on the caller's stack, so the caller must not
// return before the unlock. A failed queue put stops the program through mirt_check instead of
// returning.
void send(Storage* storage, StorageCommand command, SAData* data, SAReturn* ret) {
    mirt_check(storage);
    StorageMessage message = {mirt_api_lock_alloc_locked(), command, data, ret};
    mirt_check(mirt_message_queue_put(storage->message_queue, &message, MirtWaitForever) ==
               MirtStatusOk);
    mirt_api_lock_wait_unlock_and_free(message.lock);
}

// Every handle-based call goes through here, so a null handle, or a handle without a storage,
// fails the check before any request is queued.
Storage* storage_of(File* file) {
    mirt_check(file);
    mirt_check(file->storage);
    return file->storage;
}

// Mount, unmount and mount-error events leave the flag alone; only the two close types can wake a
// waiting open.
void on_storage_event(const void* message, void* context) {
    const StorageEvent* event = static_cast<const StorageEvent*>(message);
    if (event->type == StorageEventTypeFileClose || event->type == StorageEventTypeDirClose) {
        mirt_event_flag_set(static_cast<MirtEventFlag*>(context), kCloseEvent);
    }
}

// Sends an open request again after each close anywhere while the path is open elsewhere.
bool open_waiting(File* file, StorageCommand command, SAData* data) {
    Storage* storage = storage_of(file);
    MirtEventFlag* closed = mirt_event_flag_alloc();
    // The subscription exists before the first attempt, so a close that happens between a failed
    // attempt and the wait still sets the flag rather than being missed.
    MirtPubSubSubscription* subscription =
        mirt_pubsub_subscribe(storage->pubsub, on_storage_event, closed);
    SAReturn ret = {};
    for (;;) {
        send(storage, command, data, &ret);
        // Only FSE_ALREADY_OPEN retries; success or any other error returns at once. A close
        // anywhere wakes the loop, not only a close of this path, so an attempt may fail again and
        // wait again.
        if (ret.bool_value || file->error_id != FSE_ALREADY_OPEN) break;
        mirt_event_flag_wait(closed, kCloseEvent, MirtFlagWaitAny, MirtWaitForever);
    }
    mirt_pubsub_unsubscribe(storage->pubsub, subscription);
    mirt_event_flag_free(closed);
    return ret.bool_value;
}

// Helpers for requests whose only argument is the handle; the two differ only in which field of
// the reply they return.
bool file_request_bool(File* file, StorageCommand command) {
    SAData data = {};
    data.file.file = file;
    SAReturn ret = {};
    send(storage_of(file), command, &data, &ret);
    return ret.bool_value;
}

uint64_t file_request_u64(File* file, StorageCommand command) {
    SAData data = {};
    data.file.file = file;
    SAReturn ret = {};
    send(storage_of(file), command, &data, &ret);
    return ret.uint64_value;
}

// Sends the caller's thread id with the path; the service uses it to rewrite /data and /assets for
// the calling application.
FS_Error path_request(Storage* storage, StorageCommand command, const char* path) {
    mirt_check(path);
    SAData data = {};
    data.cpath.path = path;
    data.cpath.thread_id = mirt_thread_get_current_id();
    SAReturn ret = {};
    send(storage, command, &data, &ret);
    return ret.error_value;
}

}  // namespace

// The zeroed allocation leaves error_id and file_id at zero; only type and storage need explicit
// values.
File* storage_file_alloc(Storage* storage) {
    mirt_check(storage);
    File* file = mirt_new_zeroed<File>();
    file->type = FileTypeClosed;
    file->storage = storage;
    MIRT_LOG_T(TAG, "File/Dir %p alloc", (void*)file);
    return file;
}

// The kind of close follows the type set by the last open, so a handle whose open failed still
// gets a close request here.
void storage_file_free(File* file) {
    mirt_check(file);
    if (storage_file_is_open(file)) {
        if (storage_file_is_dir(file)) {
            storage_dir_close(file);
        } else {
            storage_file_close(file);
        }
    }
    MIRT_LOG_T(TAG, "File/Dir %p free", (void*)file);
    mirt_free(file);
}

bool storage_file_is_open(File* file) {
    mirt_check(file);
    return file->type != FileTypeClosed;
}

bool storage_file_is_dir(File* file) {
    mirt_check(file);
    return file->type == FileTypeOpenDir;
}

FS_Error storage_file_get_error(File* file) {
    mirt_check(file);
    return file->error_id;
}

const char* storage_file_get_error_desc(File* file) {
    return filesystem_api_error_get_desc(storage_file_get_error(file));
}

bool storage_file_open(File* file, const char* path, FS_AccessMode access_mode,
                       FS_OpenMode open_mode) {
    storage_of(file);
    mirt_check(path);
    // The type is set before the request and stays set when the open fails. This is why the caller
    // must close or free the handle whatever the open returned.
    file->type = FileTypeOpenFile;
    SAData data = {};
    data.fopen = {file, path, access_mode, open_mode, mirt_thread_get_current_id()};
    const bool result = open_waiting(file, StorageCommandFileOpen, &data);
    MIRT_LOG_T(TAG, "File %p - %p open (%s)", (void*)file, (void*)(uintptr_t)file->file_id, path);
    return result;
}

// Same setup as storage_file_open but a single request, so an FSE_ALREADY_OPEN answer comes back
// as false instead of being waited out.
bool storage_file_open_nowait(File* file, const char* path, FS_AccessMode access_mode,
                              FS_OpenMode open_mode) {
    storage_of(file);
    mirt_check(path);
    file->type = FileTypeOpenFile;
    SAData data = {};
    data.fopen = {file, path, access_mode, open_mode, mirt_thread_get_current_id()};
    SAReturn ret = {};
    send(storage_of(file), StorageCommandFileOpen, &data, &ret);
    MIRT_LOG_T(TAG, "File %p - %p open now (%s)", (void*)file, (void*)(uintptr_t)file->file_id,
               path);
    return ret.bool_value;
}

bool storage_file_close(File* file) {
    const bool result = file_request_bool(file, StorageCommandFileClose);
    MIRT_LOG_T(TAG, "File %p - %p closed", (void*)file, (void*)(uintptr_t)file->file_id);
    // Marked closed after the request whatever it answered, so a later free does not send a second
    // close.
    file->type = FileTypeClosed;
    return result;
}

size_t storage_file_read(File* file, void* buff, size_t to_read) {
    Storage* storage = storage_of(file);
    mirt_check(buff || to_read == 0);
    // A to_read of 0 sends no request, returns 0 and leaves error_id as it was.
    size_t done = 0;
    while (done < to_read) {
        // Example: to_read 100000 sends 65535, then 34465. A piece answered short, or any error,
        // ends the loop, and done holds only what the service reported.
        const uint16_t piece = (uint16_t)std::min(kMaxRequest, to_read - done);
        SAData data = {};
        data.fread = {file, static_cast<uint8_t*>(buff) + done, piece};
        SAReturn ret = {};
        send(storage, StorageCommandFileRead, &data, &ret);
        done += ret.uint16_value;
        if (file->error_id != FSE_OK || ret.uint16_value < piece) break;
    }
    return done;
}

size_t storage_file_write(File* file, const void* buff, size_t to_write) {
    Storage* storage = storage_of(file);
    mirt_check(buff || to_write == 0);
    size_t done = 0;
    while (done < to_write) {
        // Same splitting and stopping rules as storage_file_read, applied to writes.
        const uint16_t piece = (uint16_t)std::min(kMaxRequest, to_write - done);
        SAData data = {};
        data.fwrite = {file, static_cast<const uint8_t*>(buff) + done, piece};
        SAReturn ret = {};
        send(storage, StorageCommandFileWrite, &data, &ret);
        done += ret.uint16_value;
        if (file->error_id != FSE_OK || ret.uint16_value < piece) break;
    }
    return done;
}

// The offset is 32-bit, so one seek moves at most 4294967295 bytes.
bool storage_file_seek(File* file, uint32_t offset, bool from_start) {
    SAData data = {};
    data.fseek = {file, offset, from_start};
    SAReturn ret = {};
    send(storage_of(file), StorageCommandFileSeek, &data, &ret);
    return ret.bool_value;
}

uint64_t storage_file_tell(File* file) {
    return file_request_u64(file, StorageCommandFileTell);
}

bool storage_file_truncate(File* file) {
    return file_request_bool(file, StorageCommandFileTruncate);
}

uint64_t storage_file_size(File* file) {
    return file_request_u64(file, StorageCommandFileSize);
}

bool storage_file_eof(File* file) {
    return file_request_bool(file, StorageCommandFileEof);
}

bool storage_dir_open(File* file, const char* path) {
    storage_of(file);
    mirt_check(path);
    // As with files, the type is set before the request, so storage_file_free closes this handle
    // as a directory even after a failed open.
    file->type = FileTypeOpenDir;
    SAData data = {};
    data.dopen = {file, path, mirt_thread_get_current_id()};
    const bool result = open_waiting(file, StorageCommandDirOpen, &data);
    MIRT_LOG_T(TAG, "Dir %p - %p open (%s)", (void*)file, (void*)(uintptr_t)file->file_id, path);
    return result;
}

bool storage_dir_close(File* file) {
    const bool result = file_request_bool(file, StorageCommandDirClose);
    MIRT_LOG_T(TAG, "Dir %p - %p closed", (void*)file, (void*)(uintptr_t)file->file_id);
    file->type = FileTypeClosed;
    return result;
}

// Returns false at the end of the directory as well as on failure; the handle's error tells the
// two apart (FSE_NOT_EXIST at the end).
bool storage_dir_read(File* file, FileInfo* fileinfo, char* name, uint16_t name_length) {
    SAData data = {};
    data.dread = {file, fileinfo, name, name_length};
    SAReturn ret = {};
    send(storage_of(file), StorageCommandDirRead, &data, &ret);
    return ret.bool_value;
}

// Out-pointer requests also carry the thread id so /data and /assets resolve for the caller. The
// service fills `timestamp` before send returns.
FS_Error storage_common_timestamp(Storage* storage, const char* path, uint32_t* timestamp) {
    mirt_check(path);
    SAData data = {};
    data.ctimestamp = {path, timestamp, mirt_thread_get_current_id()};
    SAReturn ret = {};
    send(storage, StorageCommandCommonTimestamp, &data, &ret);
    return ret.error_value;
}

FS_Error storage_common_stat(Storage* storage, const char* path, FileInfo* fileinfo) {
    mirt_check(path);
    SAData data = {};
    data.cstat = {path, fileinfo, mirt_thread_get_current_id()};
    SAReturn ret = {};
    send(storage, StorageCommandCommonStat, &data, &ret);
    return ret.error_value;
}

FS_Error storage_common_remove(Storage* storage, const char* path) {
    return path_request(storage, StorageCommandCommonRemove, path);
}

FS_Error storage_common_mkdir(Storage* storage, const char* path) {
    return path_request(storage, StorageCommandCommonMkdir, path);
}

FS_Error storage_common_fs_info(Storage* storage, const char* fs_path, uint64_t* total_space,
                                uint64_t* free_space, bool* is_read_only) {
    mirt_check(fs_path);
    SAData data = {};
    data.cfsinfo = {fs_path, total_space, free_space, is_read_only, mirt_thread_get_current_id()};
    SAReturn ret = {};
    send(storage, StorageCommandCommonFsInfo, &data, &ret);
    return ret.error_value;
}

bool storage_common_equivalent_path(Storage* storage, const char* path1, const char* path2) {
    mirt_check(path1 && path2);
    SAData data = {};
    data.cequivpath = {path1, path2, false, mirt_thread_get_current_id()};
    SAReturn ret = {};
    send(storage, StorageCommandCommonEquivalentPath, &data, &ret);
    return ret.bool_value;
}

FS_Error storage_sd_status(Storage* storage, const char* path) {
    return path_request(storage, StorageCommandSDStatus, path);
}

FS_Error storage_sd_info(Storage* storage, const char* path, SDInfo* info) {
    mirt_check(path && info);
    SAData data = {};
    data.sdinfo = {path, info, mirt_thread_get_current_id()};
    SAReturn ret = {};
    send(storage, StorageCommandSDInfo, &data, &ret);
    return ret.error_value;
}

FS_Error storage_sd_format(Storage* storage, const char* path) {
    return path_request(storage, StorageCommandSDFormat, path);
}

// Uses the partition command rather than format; storage.h limits it to path "/" and says the
// volumes stay unmounted afterwards.
FS_Error storage_sd_make_filesystem(Storage* storage, const char* path) {
    return path_request(storage, StorageCommandSDMakePartitions, path);
}

// Carries no path or thread id, and the reply is discarded, so the caller cannot tell whether the
// change took effect.
void storage_backup_set_readonly(Storage* storage, bool readonly) {
    SAData data = {};
    data.breadonly.readonly = readonly;
    SAReturn ret = {};
    send(storage, StorageCommandBackupReadonly, &data, &ret);
}

// This pubsub carries the StorageEvent messages that open_waiting listens to for closes.
MirtPubSub* storage_get_pubsub(Storage* storage) {
    mirt_check(storage);
    return storage->pubsub;
}
