// The service side: one request at a time on the storage thread.
#include <cstring>

#include "applications/services/storage/storage_i.h"
#include "mirt/core/check.h"
#include "mirt/core/log.h"
#include "mirt/core/memmgr.h"
#include "mirt/core/thread.h"
#include "mirt_hal/rtc.h"

#define TAG "Storage"

namespace {

// Both roots are this long, so the text from this index on is the path inside the volume.
constexpr size_t kRootLength = 4;  // "/ext", "/bkp"

// Classifies a path by its first four characters, which must either end the path or be followed by
// '/'. For example "/ext" and "/ext/a" give ST_EXT, while "/extra" (character 4 is 'r') and "/ex"
// (too short) give ST_MAX, which callers report as an invalid name.
StorageType storage_type_of(const MirtString* path) {
    const size_t size = mirt_string_size(path);
    if (size < kRootLength) return ST_MAX;
    if (size > kRootLength && mirt_string_get_char(path, kRootLength) != '/') return ST_MAX;
    const char* text = mirt_string_get_cstr(path);
    if (strncmp(text, STORAGE_EXT_PATH_PREFIX, kRootLength) == 0) return ST_EXT;
    if (strncmp(text, STORAGE_BKP_PATH_PREFIX, kRootLength) == 0) return ST_BKP;
    return ST_MAX;
}

// Records the time of the latest change on the volume, which common_timestamp reports. Writers
// such as file_write and common_remove call it whatever the volume call returned.
void touch(StorageData* storage) {
    storage->timestamp = mirt_hal_rtc_get_timestamp();
}

// "<prefix>" + the path after its root, for the volume.
const char* volume_path(Storage* app, StorageData* storage, const MirtString* path) {
    mirt_string_set_str(app->path_storage, storage->fs_api->prefix(storage));
    mirt_string_cat_str(app->path_storage, mirt_string_get_cstr(path) + kRootLength);
    return mirt_string_get_cstr(app->path_storage);
}

// Always looks at the external volume; the answer is false when that volume is not mounted or the
// stat fails.
bool folder_exists(Storage* app, const char* path) {
    StorageData* ext = &app->storage[ST_EXT];
    if (ext->status != StorageStatusOK) return false;
    MirtString* text = mirt_string_alloc_set_str(path);
    FileInfo info;
    const FS_Error error = ext->fs_api->common_stat(ext, volume_path(app, ext, text), &info);
    mirt_string_free(text);
    return error == FSE_OK && file_info_is_dir(&info);
}

// Does nothing on an unmounted or read-only volume; the timestamp is updated only after a
// successful mkdir.
void make_folder(Storage* app, const char* path) {
    StorageData* ext = &app->storage[ST_EXT];
    if (ext->status != StorageStatusOK || ext->read_only) return;
    MirtString* text = mirt_string_alloc_set_str(path);
    if (ext->fs_api->common_mkdir(ext, volume_path(app, ext, text)) == FSE_OK) touch(ext);
    mirt_string_free(text);
}

// Rewrites "/data" and "/assets" in app->path_aliased for the thread that asked.
void apply_alias(Storage* app, MirtThreadId thread_id, bool create_folders) {
    MirtString* path = app->path_aliased;
    const char* appid = mirt_thread_get_appid(thread_id);
    if (!appid) appid = "system";
    if (mirt_string_start_with_str(path, STORAGE_APP_DATA_PATH_PREFIX)) {
        MirtString* folder = mirt_string_alloc_printf(EXT_PATH("apps_data/%s"), appid);
        if (create_folders && !folder_exists(app, mirt_string_get_cstr(folder))) {
            make_folder(app, EXT_PATH("apps_data"));
            make_folder(app, mirt_string_get_cstr(folder));
        }
        mirt_string_replace_at(path, 0, strlen(STORAGE_APP_DATA_PATH_PREFIX),
                               mirt_string_get_cstr(folder));
        mirt_string_free(folder);
    } else if (mirt_string_start_with_str(path, STORAGE_APP_ASSETS_PATH_PREFIX)) {
        MirtString* folder = mirt_string_alloc_printf(EXT_PATH("apps_assets/%s"), appid);
        mirt_string_replace_at(path, 0, strlen(STORAGE_APP_ASSETS_PATH_PREFIX),
                               mirt_string_get_cstr(folder));
        mirt_string_free(folder);
    }
}

// Takes the caller's path, rewrites it and selects the volume. Null with `error` set when the
// path is outside both roots or the volume is not mounted.
StorageData* select_volume(Storage* app, const char* path, MirtThreadId thread_id,
                           bool create_folders, FS_Error* error) {
    // The rewritten path stays in app->path_aliased after this returns. Callers then pass it to
    // path_is_open, register_file and volume_path, so nothing may overwrite it between those
    // steps.
    mirt_string_set_str(app->path_aliased, path);
    apply_alias(app, thread_id, create_folders);
    const StorageType type = storage_type_of(app->path_aliased);
    if (type == ST_MAX) {
        *error = FSE_INVALID_NAME;
        return nullptr;
    }
    StorageData* storage = &app->storage[type];
    // A known root whose volume is not mounted gives FSE_NOT_READY rather than FSE_INVALID_NAME.
    if (storage->status != StorageStatusOK) {
        *error = FSE_NOT_READY;
        return nullptr;
    }
    *error = FSE_OK;
    return storage;
}

// Compares the aliased paths that register_file stored, not the volume paths built from them.
bool path_is_open(StorageData* storage, const MirtString* path) {
    for (StorageFile* it = storage->files; it; it = it->next) {
        if (mirt_string_equal(it->path, path)) return true;
    }
    return false;
}

// Puts the new record at the head of the volume's list with a copy of app->path_aliased, so
// select_volume must already have run for the same request. The id counter skips 0: a counter at
// its maximum wraps to 0 and is bumped again to 1, so no registered handle gets id 0.
StorageFile* register_file(Storage* app, StorageData* storage, File* file) {
    StorageFile* entry = mirt_new_zeroed<StorageFile>();
    entry->file = file;
    entry->path = mirt_string_alloc_set(app->path_aliased);
    entry->next = storage->files;
    storage->files = entry;
    file->file_id = ++app->next_file_id;
    if (file->file_id == 0) file->file_id = ++app->next_file_id;
    return entry;
}

void unregister_file(StorageData* storage, StorageFile* entry) {
    // Walks the links by address so the head and inner nodes are unlinked the same way; an entry
    // not found in the list is still freed.
    for (StorageFile** it = &storage->files; *it; it = &(*it)->next) {
        if (*it == entry) {
            *it = entry->next;
            break;
        }
    }
    mirt_string_free(entry->path);
    mirt_free(entry);
}

// The volume and open-file record of a handle; sets FSE_INVALID_PARAMETER when unknown.
StorageData* find_file(Storage* app, File* file, StorageFile** out) {
    for (StorageData& storage : app->storage) {
        for (StorageFile* it = storage.files; it; it = it->next) {
            if (it->file == file && file->file_id == it->file->file_id) {
                *out = it;
                return &storage;
            }
        }
    }
    file->error_id = FSE_INVALID_PARAMETER;
    file->internal_error_id = MirtHalVolumeResultInvalidObject;
    return nullptr;
}

// Sets the handle's error to denied only when the volume is read-only; callers test this before
// the volume call so nothing is written.
bool denied_on_read_only(StorageData* storage, File* file) {
    if (!storage->read_only) return false;
    file->error_id = FSE_DENIED;
    file->internal_error_id = MirtHalVolumeResultDenied;
    return true;
}

// Used for errors the service finds itself, so the low-level volume result stays Ok.
void fail(File* file, FS_Error error) {
    file->error_id = error;
    file->internal_error_id = MirtHalVolumeResultOk;
}

// ---- Files ----

bool file_open(Storage* app, SAFileOpen* args) {
    File* file = args->file;
    FS_Error error;
    StorageData* storage = select_volume(app, args->path, args->thread_id, true, &error);
    if (!storage) {
        fail(file, error);
        return false;
    }
    // A path can be open only once per volume, as a file or as a directory; a second open fails
    // with FSE_ALREADY_OPEN.
    if (path_is_open(storage, app->path_aliased)) {
        fail(file, FSE_ALREADY_OPEN);
        return false;
    }
    const char* path = volume_path(app, storage, app->path_aliased);
    if (storage->read_only) {
        // Nothing is written or created on a read-only volume.
        const bool creates = args->open_mode & (FSOM_OPEN_ALWAYS | FSOM_OPEN_APPEND |
                                                FSOM_CREATE_NEW | FSOM_CREATE_ALWAYS);
        // Write access is always refused. A creating mode is refused only when stat says the file
        // is missing, so opening an existing file for reading with FSOM_OPEN_ALWAYS still works.
        if ((args->access_mode & FSAM_WRITE) ||
            (creates && storage->fs_api->common_stat(storage, path, nullptr) != FSE_OK)) {
            denied_on_read_only(storage, file);
            return false;
        }
    } else if (args->access_mode & FSAM_WRITE) {
        // A writable open counts as a change for the timestamp before any byte is written.
        touch(storage);
    }
    // The record is added before the volume open, and the volume keeps its own state in
    // entry->file_data; the volume's answer is the request's answer.
    StorageFile* entry = register_file(app, storage, file);
    return storage->fs_api->file_open(storage, file, &entry->file_data, path, args->access_mode,
                                      args->open_mode);
}

bool file_close(Storage* app, SAFile* args) {
    StorageFile* entry;
    StorageData* storage = find_file(app, args->file, &entry);
    if (!storage) return false;
    // The record is dropped and the close event published whatever the volume close answered.
    const bool result = storage->fs_api->file_close(storage, args->file, entry->file_data);
    unregister_file(storage, entry);
    StorageEvent event = {StorageEventTypeFileClose};
    mirt_pubsub_publish(app->pubsub, &event);
    return result;
}

uint16_t file_read(Storage* app, SAFileRead* args) {
    StorageFile* entry;
    StorageData* storage = find_file(app, args->file, &entry);
    if (!storage) return 0;
    return storage->fs_api->file_read(storage, args->file, entry->file_data, args->buff,
                                      args->bytes_to_read);
}

uint16_t file_write(Storage* app, SAFileWrite* args) {
    StorageFile* entry;
    StorageData* storage = find_file(app, args->file, &entry);
    // Read-only is checked on each write as well as at open, since the backup volume's flag can
    // change while files are open.
    if (!storage || denied_on_read_only(storage, args->file)) return 0;
    const uint16_t written = storage->fs_api->file_write(storage, args->file, entry->file_data,
                                                         args->buff, args->bytes_to_write);
    touch(storage);
    return written;
}

bool file_seek(Storage* app, SAFileSeek* args) {
    StorageFile* entry;
    StorageData* storage = find_file(app, args->file, &entry);
    if (!storage) return false;
    // A relative seek is made absolute by adding the volume's current position; for example,
    // offset 10 at position 100 seeks to 110.
    uint64_t offset = args->offset;
    if (!args->from_start) {
        offset += storage->fs_api->file_tell(storage, args->file, entry->file_data);
    }
    return storage->fs_api->file_seek(storage, args->file, entry->file_data, offset);
}

uint64_t file_tell(Storage* app, SAFile* args) {
    StorageFile* entry;
    StorageData* storage = find_file(app, args->file, &entry);
    if (!storage) return 0;
    return storage->fs_api->file_tell(storage, args->file, entry->file_data);
}

bool file_truncate(Storage* app, SAFile* args) {
    StorageFile* entry;
    StorageData* storage = find_file(app, args->file, &entry);
    if (!storage || denied_on_read_only(storage, args->file)) return false;
    const bool result = storage->fs_api->file_truncate(storage, args->file, entry->file_data);
    touch(storage);
    return result;
}

uint64_t file_size(Storage* app, SAFile* args) {
    StorageFile* entry;
    StorageData* storage = find_file(app, args->file, &entry);
    if (!storage) return 0;
    return storage->fs_api->file_size(storage, args->file, entry->file_data);
}

bool file_sync(Storage* app, SAFile* args) {
    StorageFile* entry;
    StorageData* storage = find_file(app, args->file, &entry);
    if (!storage || denied_on_read_only(storage, args->file)) return false;
    const bool result = storage->fs_api->file_sync(storage, args->file, entry->file_data);
    touch(storage);
    return result;
}

bool file_eof(Storage* app, SAFile* args) {
    StorageFile* entry;
    StorageData* storage = find_file(app, args->file, &entry);
    // An unknown handle is reported as being at end of file.
    if (!storage) return true;
    return storage->fs_api->file_eof(storage, args->file, entry->file_data);
}

// ---- Directories ----

bool dir_open(Storage* app, SADirOpen* args) {
    File* file = args->file;
    FS_Error error;
    // Unlike file_open, there is no read-only check here, so directories open on read-only
    // volumes.
    StorageData* storage = select_volume(app, args->path, args->thread_id, true, &error);
    if (!storage) {
        fail(file, error);
        return false;
    }
    if (path_is_open(storage, app->path_aliased)) {
        fail(file, FSE_ALREADY_OPEN);
        return false;
    }
    StorageFile* entry = register_file(app, storage, file);
    return storage->fs_api->dir_open(storage, file, &entry->file_data,
                                     volume_path(app, storage, app->path_aliased));
}

bool dir_close(Storage* app, SAFile* args) {
    StorageFile* entry;
    StorageData* storage = find_file(app, args->file, &entry);
    if (!storage) return false;
    const bool result = storage->fs_api->dir_close(storage, args->file, entry->file_data);
    unregister_file(storage, entry);
    // Directory close publishes its own event type, not the file close event.
    StorageEvent event = {StorageEventTypeDirClose};
    mirt_pubsub_publish(app->pubsub, &event);
    return result;
}

bool dir_read(Storage* app, SADirRead* args) {
    StorageFile* entry;
    StorageData* storage = find_file(app, args->file, &entry);
    if (!storage) return false;
    return storage->fs_api->dir_read(storage, args->file, entry->file_data, args->fileinfo,
                                     args->name, args->name_length);
}

bool dir_rewind(Storage* app, SAFile* args) {
    StorageFile* entry;
    StorageData* storage = find_file(app, args->file, &entry);
    if (!storage) return false;
    return storage->fs_api->dir_rewind(storage, args->file, entry->file_data);
}

// ---- Common ----

FS_Error common_timestamp(Storage* app, SACommonTimestamp* args) {
    FS_Error error;
    // A timestamp query never creates the app data folder, and a null timestamp pointer is
    // accepted.
    StorageData* storage = select_volume(app, args->path, args->thread_id, false, &error);
    if (!storage) return error;
    if (args->timestamp) *args->timestamp = storage->timestamp;
    return FSE_OK;
}

FS_Error common_stat(Storage* app, SACommonStat* args) {
    FS_Error error;
    StorageData* storage = select_volume(app, args->path, args->thread_id, false, &error);
    if (!storage) return error;
    return storage->fs_api->common_stat(storage, volume_path(app, storage, app->path_aliased),
                                        args->fileinfo);
}

FS_Error common_remove(Storage* app, SACommonPath* args) {
    FS_Error error;
    StorageData* storage = select_volume(app, args->path, args->thread_id, false, &error);
    if (!storage) return error;
    // An open path cannot be removed; this test comes before the read-only test, so an open path
    // gives FSE_ALREADY_OPEN even on a read-only volume.
    if (path_is_open(storage, app->path_aliased)) return FSE_ALREADY_OPEN;
    if (storage->read_only) return FSE_DENIED;
    error = storage->fs_api->common_remove(storage, volume_path(app, storage, app->path_aliased));
    touch(storage);
    return error;
}

FS_Error common_mkdir(Storage* app, SACommonPath* args) {
    FS_Error error;
    // Passes create_folders as true, so making a folder under the data prefix first creates the
    // app's data folder.
    StorageData* storage = select_volume(app, args->path, args->thread_id, true, &error);
    if (!storage) return error;
    if (storage->read_only) return FSE_DENIED;
    error = storage->fs_api->common_mkdir(storage, volume_path(app, storage, app->path_aliased));
    touch(storage);
    return error;
}

FS_Error common_fs_info(Storage* app, SACommonFsInfo* args) {
    FS_Error error;
    StorageData* storage = select_volume(app, args->fs_path, args->thread_id, false, &error);
    if (!storage) return error;
    // The read-only flag is reported before the info call, whatever that call returns.
    if (args->is_read_only) *args->is_read_only = storage->read_only;
    return storage->fs_api->common_fs_info(storage, volume_path(app, storage, app->path_aliased),
                                           args->total_space, args->free_space);
}

// Removes every trailing slash: "/ext//" becomes "/ext" and "/" becomes empty.
void strip_trailing_slashes(MirtString* path) {
    while (mirt_string_size(path) > 0 &&
           mirt_string_get_char(path, mirt_string_size(path) - 1) == '/') {
        mirt_string_left(path, mirt_string_size(path) - 1);
    }
}

// Both paths go through app->path_aliased in turn and are copied out, because aliasing the second
// path overwrites the first.
bool common_equivalent_path(Storage* app, SACommonEquivalentPath* args) {
    mirt_string_set_str(app->path_aliased, args->path1);
    strip_trailing_slashes(app->path_aliased);
    apply_alias(app, args->thread_id, false);
    MirtString* first = mirt_string_alloc_set(app->path_aliased);
    mirt_string_set_str(app->path_aliased, args->path2);
    strip_trailing_slashes(app->path_aliased);
    apply_alias(app, args->thread_id, false);
    MirtString* second = mirt_string_alloc_set(app->path_aliased);

    bool result = false;
    const StorageType type = storage_type_of(first);
    // Paths on different volumes, an unknown root or an unmounted volume give false without
    // calling the volume.
    if (type != ST_MAX && type == storage_type_of(second) &&
        app->storage[type].status == StorageStatusOK) {
        // Both paths gain a '/', and the second is then cut to the first's length, which makes
        // this a test on whole path components. For example "/ext/a" against "/ext/a/b" compares
        // "/ext/a/" with "/ext/a/", but against "/ext/ab" it compares "/ext/a/" with "/ext/ab".
        if (args->check_subdir) {
            mirt_string_push_back(first, '/');
            mirt_string_push_back(second, '/');
            mirt_string_left(second, mirt_string_size(first));
        }
        StorageData* storage = &app->storage[type];
        result = storage->fs_api->equivalent_path(mirt_string_get_cstr(first),
                                                  mirt_string_get_cstr(second));
    }
    mirt_string_free(first);
    mirt_string_free(second);
    return result;
}

// Returns only the aliased text, root included, without checking that a volume is mounted; a
// missing data folder is created.
void common_resolve_path(Storage* app, SACommonResolvePath* args) {
    mirt_string_set_str(app->path_aliased, args->path);
    apply_alias(app, args->thread_id, true);
    mirt_string_set(args->result, app->path_aliased);
}

// ---- Volumes ----

StorageData* volume_of(Storage* app, const char* path, MirtThreadId thread_id, FS_Error* error) {
    // Unlike select_volume, this does not require a mounted volume, so mount, info and status work
    // on unmounted volumes; folders are never created.
    mirt_string_set_str(app->path_aliased, path);
    apply_alias(app, thread_id, false);
    const StorageType type = storage_type_of(app->path_aliased);
    if (type == ST_MAX) {
        *error = FSE_INVALID_NAME;
        return nullptr;
    }
    *error = FSE_OK;
    return &app->storage[type];
}

FS_Error sd_format(Storage* app, SACommonPath* args) {
    FS_Error error;
    StorageData* storage = volume_of(app, args->path, args->thread_id, &error);
    if (!storage) return error;
    if (storage->read_only) return FSE_DENIED;
    error = storage->fs_api->format(storage);
    touch(storage);
    return error;
}

FS_Error sd_make_partitions(Storage* app, SACommonPath* args) {
    // Accepts only the literal "/" and works on all volumes at once; any read-only volume refuses
    // the whole request.
    if (strcmp(args->path, "/") != 0) return FSE_INVALID_NAME;
    for (StorageData& storage : app->storage) {
        if (storage.read_only) return FSE_DENIED;
    }
    const MirtHalVolumeResult result = storage_volume_make_partitions(app->storage, ST_MAX);
    for (StorageData& storage : app->storage) touch(&storage);
    return storage_volume_result_to_error(result);
}

FS_Error sd_unmount(Storage* app, SACommonPath* args) {
    FS_Error error;
    StorageData* storage = volume_of(app, args->path, args->thread_id, &error);
    if (!storage) return error;
    error = storage->fs_api->unmount(storage);
    // The volume is marked not ready even when unmount reports an error, so later path requests
    // get FSE_NOT_READY.
    storage->status = StorageStatusNotReady;
    touch(storage);
    return error;
}

FS_Error sd_mount(Storage* app, SACommonPath* args) {
    FS_Error error;
    StorageData* storage = volume_of(app, args->path, args->thread_id, &error);
    if (!storage) return error;
    error = storage->fs_api->mount(storage);
    // The status becomes OK only when the mount succeeds; a failed mount leaves the status as it
    // was.
    if (error == FSE_OK) storage->status = StorageStatusOK;
    touch(storage);
    return error;
}

FS_Error sd_info(Storage* app, SASDInfo* args) {
    FS_Error error;
    StorageData* storage = volume_of(app, args->path, args->thread_id, &error);
    if (!storage) return error;
    // The info is zeroed first, so any field the volume does not fill reads as zero.
    memset(args->info, 0, sizeof(SDInfo));
    error = storage->fs_api->info(storage, args->info);
    if (storage->status != StorageStatusOK) {
        // Identity only: the volume cannot be read.
        args->info->fs_type = FST_UNKNOWN;
        args->info->kb_total = args->info->kb_free = 0;
        args->info->cluster_size = args->info->sector_size = 0;
        args->info->label[0] = '\0';
        // Replaces whatever error the info call returned.
        error = FSE_NOT_READY;
    }
    touch(storage);
    return error;
}

FS_Error sd_status(Storage* app, SACommonPath* args) {
    FS_Error error;
    StorageData* storage = volume_of(app, args->path, args->thread_id, &error);
    if (!storage) return error;
    // Reports only the mount state held by the service, without asking the volume.
    return storage->status == StorageStatusOK ? FSE_OK : FSE_NOT_READY;
}

}  // namespace

// Runs one request and writes the answer into the member of return_data that matches the command.
// Resolve-path answers through its result string instead, and backup read-only sets the flag
// without an answer. Afterwards both shared path buffers are emptied and the caller's lock, if
// any, is released after the answer is written.
void storage_service_process_message(Storage* app, StorageMessage* message) {
    SAData* data = message->data;
    SAReturn* ret = message->return_data;
    switch (message->command) {
        case StorageCommandFileOpen:
            ret->bool_value = file_open(app, &data->fopen);
            break;
        case StorageCommandFileClose:
            ret->bool_value = file_close(app, &data->file);
            break;
        case StorageCommandFileRead:
            ret->uint16_value = file_read(app, &data->fread);
            break;
        case StorageCommandFileWrite:
            ret->uint16_value = file_write(app, &data->fwrite);
            break;
        case StorageCommandFileSeek:
            ret->bool_value = file_seek(app, &data->fseek);
            break;
        case StorageCommandFileTell:
            ret->uint64_value = file_tell(app, &data->file);
            break;
        case StorageCommandFileTruncate:
            ret->bool_value = file_truncate(app, &data->file);
            break;
        case StorageCommandFileSize:
            ret->uint64_value = file_size(app, &data->file);
            break;
        case StorageCommandFileSync:
            ret->bool_value = file_sync(app, &data->file);
            break;
        case StorageCommandFileEof:
            ret->bool_value = file_eof(app, &data->file);
            break;
        case StorageCommandDirOpen:
            ret->bool_value = dir_open(app, &data->dopen);
            break;
        case StorageCommandDirClose:
            ret->bool_value = dir_close(app, &data->file);
            break;
        case StorageCommandDirRead:
            ret->bool_value = dir_read(app, &data->dread);
            break;
        case StorageCommandDirRewind:
            ret->bool_value = dir_rewind(app, &data->file);
            break;
        case StorageCommandCommonTimestamp:
            ret->error_value = common_timestamp(app, &data->ctimestamp);
            break;
        case StorageCommandCommonStat:
            ret->error_value = common_stat(app, &data->cstat);
            break;
        case StorageCommandCommonRemove:
            ret->error_value = common_remove(app, &data->cpath);
            break;
        case StorageCommandCommonMkdir:
            ret->error_value = common_mkdir(app, &data->cpath);
            break;
        case StorageCommandCommonFsInfo:
            ret->error_value = common_fs_info(app, &data->cfsinfo);
            break;
        case StorageCommandSDFormat:
            ret->error_value = sd_format(app, &data->cpath);
            break;
        case StorageCommandSDMakePartitions:
            ret->error_value = sd_make_partitions(app, &data->cpath);
            break;
        case StorageCommandSDUnmount:
            ret->error_value = sd_unmount(app, &data->cpath);
            break;
        case StorageCommandSDInfo:
            ret->error_value = sd_info(app, &data->sdinfo);
            break;
        case StorageCommandSDStatus:
            ret->error_value = sd_status(app, &data->cpath);
            break;
        case StorageCommandCommonResolvePath:
            common_resolve_path(app, &data->cresolvepath);
            break;
        case StorageCommandSDMount:
            ret->error_value = sd_mount(app, &data->cpath);
            break;
        case StorageCommandCommonEquivalentPath:
            ret->bool_value = common_equivalent_path(app, &data->cequivpath);
            break;
        case StorageCommandBackupReadonly:
            // Later opens and writes see the new flag; files that are already open stay open.
            app->storage[ST_BKP].read_only = data->breadonly.readonly;
            break;
        default:
            // An unknown command crashes instead of answering.
            mirt_crash("Unknown storage command");
    }
    // Emptied after every request so that one request's path text is not carried into the next.
    mirt_string_set_str(app->path_aliased, "");
    mirt_string_set_str(app->path_storage, "");
    if (message->lock) mirt_api_lock_unlock(message->lock);
}
