// The volume operations table (FS_Api) over the card's volumes of the hardware layer. Paths
// arrive as the volume's drive prefix followed by the path inside the volume ("1:/a/b.txt");
// file and directory operations record their results in the caller's handle.
#include <cstdio>
#include <cstring>

#include "applications/services/storage/storage_i.h"
#include "mirt/core/check.h"
#include "mirt/core/log.h"
#include "mirt/core/memmgr.h"
#include "mirt_hal/volume.h"

namespace {

// Per-volume state kept in StorageData::data. volume is the hardware volume index, equal to the
// StorageType; prefix holds "N:/" and its zero terminator in the fourth byte.
struct VolumeData {
    uint8_t volume;
    char prefix[4];
};

// Requires storage->data made by storage_volume_alloc.
uint8_t volume(StorageData* storage) {
    return static_cast<VolumeData*>(storage->data)->volume;
}

// The path inside the volume: after the volume's prefix.
const char* inner_path(StorageData* storage, const char* path) {
    // The prefix is stripped only when the path starts with it: with prefix "1:/", "1:/a/b.txt"
    // gives "a/b.txt", while "a/b.txt" is passed on unchanged.
    const char* prefix = static_cast<VolumeData*>(storage->data)->prefix;
    const size_t length = strlen(prefix);
    if (strncmp(path, prefix, length) == 0) return path + length;
    return path;
}

// Stores both the raw hardware result and its FS_Error in the handle and answers true only for Ok.
// Callers that return a count turn a false answer into 0.
bool record(File* file, MirtHalVolumeResult result) {
    file->internal_error_id = result;
    file->error_id = storage_volume_result_to_error(result);
    return result == MirtHalVolumeResultOk;
}

FS_Error error_of(MirtHalVolumeResult result) {
    return storage_volume_result_to_error(result);
}

MirtHalVolumeFile* file_of(void* file_data) {
    return static_cast<MirtHalVolumeFile*>(file_data);
}

// A null info is ignored; only flags and size are filled.
void to_file_info(const MirtHalVolumeEntry& entry, FileInfo* info) {
    if (!info) return;
    info->flags = entry.is_dir ? FSF_DIRECTORY : 0;
    info->size = entry.size;
}

// ---- Files ----
// A handle whose open failed has no volume object: its close succeeds, everything else answers
// an invalid object.

bool file_open(StorageData* storage, File* file, void** file_data, const char* path,
               FS_AccessMode access_mode, FS_OpenMode open_mode) {
    // The handle starts null, so when the open leaves it unset the stored file_data is null and
    // later calls take the invalid-object path.
    MirtHalVolumeFile* handle = nullptr;
    const MirtHalVolumeResult result = mirt_hal_volume_file_open(
        volume(storage), inner_path(storage, path), access_mode, open_mode, &handle);
    *file_data = handle;
    return record(file, result);
}

bool file_close(StorageData* storage, File* file, void* file_data) {
    // A handle whose open failed closes successfully without reaching the hardware.
    if (!file_data) return record(file, MirtHalVolumeResultOk);
    return record(file, mirt_hal_volume_file_close(volume(storage), file_of(file_data)));
}

uint16_t file_read(StorageData*, File* file, void* file_data, void* buff, uint16_t bytes) {
    // The false answer becomes 0 bytes read.
    if (!file_data) return record(file, MirtHalVolumeResultInvalidObject);
    size_t done = 0;
    // The byte count is returned even when the read fails; the error stays in the handle.
    record(file, mirt_hal_volume_file_read(file_of(file_data), buff, bytes, &done));
    return (uint16_t)done;
}

uint16_t file_write(StorageData* storage, File* file, void* file_data, const void* buff,
                    uint16_t bytes) {
    if (!file_data) return record(file, MirtHalVolumeResultInvalidObject);
    size_t done = 0;
    record(file,
           mirt_hal_volume_file_write(volume(storage), file_of(file_data), buff, bytes, &done));
    return (uint16_t)done;
}

bool file_seek(StorageData* storage, File* file, void* file_data, uint64_t offset) {
    if (!file_data) return record(file, MirtHalVolumeResultInvalidObject);
    return record(file, mirt_hal_volume_file_seek(volume(storage), file_of(file_data), offset));
}

uint64_t file_tell(StorageData*, File* file, void* file_data) {
    if (!file_data) return record(file, MirtHalVolumeResultInvalidObject);
    // Asking for the position has no failing result here, so the handle is marked Ok before
    // answering.
    record(file, MirtHalVolumeResultOk);
    return mirt_hal_volume_file_tell(file_of(file_data));
}

bool file_truncate(StorageData* storage, File* file, void* file_data) {
    if (!file_data) return record(file, MirtHalVolumeResultInvalidObject);
    return record(file, mirt_hal_volume_file_truncate(volume(storage), file_of(file_data)));
}

uint64_t file_size(StorageData*, File* file, void* file_data) {
    if (!file_data) return record(file, MirtHalVolumeResultInvalidObject);
    record(file, MirtHalVolumeResultOk);
    return mirt_hal_volume_file_size(file_of(file_data));
}

bool file_sync(StorageData*, File* file, void* file_data) {
    if (!file_data) return record(file, MirtHalVolumeResultInvalidObject);
    return record(file, mirt_hal_volume_file_sync(file_of(file_data)));
}

bool file_eof(StorageData*, File* file, void* file_data) {
    // Negated, so a missing handle reads as being at the end.
    if (!file_data) return !record(file, MirtHalVolumeResultInvalidObject);
    record(file, MirtHalVolumeResultOk);
    MirtHalVolumeFile* handle = file_of(file_data);
    // At the end when the position has reached the size, e.g. position 10 in a 10-byte file.
    return mirt_hal_volume_file_tell(handle) >= mirt_hal_volume_file_size(handle);
}

// ---- Directories ----

MirtHalVolumeDir* dir_of(void* dir_data) {
    return static_cast<MirtHalVolumeDir*>(dir_data);
}

bool dir_open(StorageData* storage, File* file, void** dir_data, const char* path) {
    MirtHalVolumeDir* dir = nullptr;
    const MirtHalVolumeResult result =
        mirt_hal_volume_dir_open(volume(storage), inner_path(storage, path), &dir);
    *dir_data = dir;
    return record(file, result);
}

bool dir_close(StorageData*, File* file, void* dir_data) {
    // As in file_close, a directory that failed to open closes successfully.
    if (!dir_data) return record(file, MirtHalVolumeResultOk);
    return record(file, mirt_hal_volume_dir_close(dir_of(dir_data)));
}

bool dir_read(StorageData*, File* file, void* dir_data, FileInfo* fileinfo, char* name,
              uint16_t name_length) {
    if (!dir_data) return record(file, MirtHalVolumeResultInvalidObject);
    MirtHalVolumeEntry entry = {};
    const MirtHalVolumeResult result =
        mirt_hal_volume_dir_read(dir_of(dir_data), &entry, name, name_length);
    // fileinfo is filled only for an entry that was read; the name buffer is passed to the
    // hardware layer as given.
    if (result == MirtHalVolumeResultOk) to_file_info(entry, fileinfo);
    return record(file, result);
}

bool dir_rewind(StorageData*, File* file, void* dir_data) {
    if (!dir_data) return record(file, MirtHalVolumeResultInvalidObject);
    return record(file, mirt_hal_volume_dir_rewind(dir_of(dir_data)));
}

// ---- Common ----

FS_Error common_stat(StorageData* storage, const char* path, FileInfo* fileinfo) {
    MirtHalVolumeEntry entry = {};
    const MirtHalVolumeResult result =
        mirt_hal_volume_stat(volume(storage), inner_path(storage, path), &entry);
    // fileinfo is left untouched when the stat fails.
    if (result == MirtHalVolumeResultOk) to_file_info(entry, fileinfo);
    return error_of(result);
}

FS_Error common_remove(StorageData* storage, const char* path) {
    return error_of(mirt_hal_volume_remove(volume(storage), inner_path(storage, path)));
}

FS_Error common_mkdir(StorageData* storage, const char* path) {
    return error_of(mirt_hal_volume_mkdir(volume(storage), inner_path(storage, path)));
}

// The path is ignored and the figures cover the whole volume; either output pointer may be null,
// as storage_service_start_volumes passes for free space.
FS_Error common_fs_info(StorageData* storage, const char*, uint64_t* total_space,
                        uint64_t* free_space) {
    MirtHalVolumeInfo info;
    const MirtHalVolumeResult result = mirt_hal_volume_info(volume(storage), &info);
    if (result != MirtHalVolumeResultOk) return error_of(result);
    if (total_space) *total_space = info.total_bytes;
    if (free_space) *free_space = info.free_bytes;
    return FSE_OK;
}

// A case-insensitive comparison of whole paths: "/EXT/A.TXT" and "/ext/a.txt" count as the same.
bool equivalent_path(const char* path1, const char* path2) {
    return strcasecmp(path1, path2) == 0;
}

// ---- Volume ----

FS_Error mount(StorageData* storage) {
    return error_of(mirt_hal_volume_mount(volume(storage)));
}

FS_Error unmount(StorageData* storage) {
    return error_of(mirt_hal_volume_unmount(volume(storage)));
}

// The status shows how far formatting got: NotAccessible if mkfs fails, NoFS if labelling fails,
// NotMounted if the final mount fails, and OK only after all steps succeed.
FS_Error format(StorageData* storage) {
    const uint8_t index = volume(storage);
    storage->status = StorageStatusNotAccessible;
    // The unmount result is ignored, so a volume that was not mounted can still be formatted.
    mirt_hal_volume_unmount(index);
    MirtHalVolumeResult result = mirt_hal_volume_mkfs(index);
    if (result != MirtHalVolumeResultOk) return error_of(result);
    storage->status = StorageStatusNoFS;
    result = mirt_hal_volume_set_label(index, STORAGE_VOLUME_LABEL);
    if (result != MirtHalVolumeResultOk) return error_of(result);
    storage->status = StorageStatusNotMounted;
    result = mirt_hal_volume_mount(index);
    if (result == MirtHalVolumeResultOk) storage->status = StorageStatusOK;
    return error_of(result);
}

FS_Error info(StorageData* storage, SDInfo* out) {
    MirtHalVolumeCardId id;
    // The card id's result is not checked; its fields are copied as the call left them.
    mirt_hal_volume_card_id(&id);
    out->manufacturer_id = id.manufacturer_id;
    memcpy(out->oem_id, id.oem_id, sizeof(out->oem_id));
    memcpy(out->product_name, id.product_name, sizeof(out->product_name));
    out->product_revision_major = id.revision_major;
    out->product_revision_minor = id.revision_minor;
    out->product_serial_number = id.serial_number;
    out->manufacturing_month = id.manufacturing_month;
    out->manufacturing_year = id.manufacturing_year;
    MirtHalVolumeInfo volume_info;
    const MirtHalVolumeResult result = mirt_hal_volume_info(volume(storage), &volume_info);
    if (result != MirtHalVolumeResultOk) return error_of(result);
    const uint64_t sector = volume_info.sector_size;
    // With 512-byte sectors, a 268435456-byte volume has 524288 sectors, and 524288 / 1024 * 512
    // gives the 262144 KiB the CLI tests expect. Dividing by 1024 first truncates the result to
    // steps of 512.
    const uint64_t total_sectors = volume_info.total_bytes / sector;
    const uint64_t free_kb = volume_info.free_bytes / sector / 1024 * 512;
    out->fs_type = (SDFsType)volume_info.fs_type;
    // Sizes beyond 32 bits are clamped to UINT32_MAX instead of wrapping.
    out->kb_total =
        (uint32_t)(total_sectors / 1024 * 512 > UINT32_MAX ? UINT32_MAX
                                                           : total_sectors / 1024 * 512);
    out->kb_free = (uint32_t)(free_kb > UINT32_MAX ? UINT32_MAX : free_kb);
    out->cluster_size = volume_info.sectors_per_cluster;
    out->sector_size = volume_info.sector_size;
    // The label is truncated to the output buffer and always zero-terminated.
    snprintf(out->label, sizeof(out->label), "%s", volume_info.label);
    return FSE_OK;
}

const char* prefix(StorageData* storage) {
    return static_cast<VolumeData*>(storage->data)->prefix;
}

// A positional initializer: the order must match the member order of FS_Api.
const FS_Api kVolumeApi = {
    file_open,       file_close, file_read,   file_write,    file_seek,    file_tell,
    file_truncate,   file_size,  file_sync,   file_eof,      dir_open,     dir_close,
    dir_read,        dir_rewind, common_stat, common_remove, common_mkdir, common_fs_info,
    equivalent_path, mount,      unmount,     format,        info,         prefix,
};

}  // namespace

// A single table serves every volume; the volume is told apart only through storage->data.
const FS_Api* storage_volume_api() {
    return &kVolumeApi;
}

void* storage_volume_alloc(StorageType type) {
    // The type must be below ST_MAX; it becomes the hardware volume index.
    mirt_check(type < ST_MAX);
    VolumeData* data = mirt_new_zeroed<VolumeData>();
    data->volume = (uint8_t)type;
    // "0:/" or "1:/" (the buffer is zero-filled).
    data->prefix[0] = (char)('0' + type);
    data->prefix[1] = ':';
    data->prefix[2] = '/';
    return data;
}

void storage_volume_free(void* data) {
    VolumeData* volume_data = static_cast<VolumeData*>(data);
    if (!volume_data) return;
    // A null pointer is ignored; otherwise the volume is unmounted before its data is freed.
    mirt_hal_volume_unmount(volume_data->volume);
    mirt_free(volume_data);
}

// Marks each of the first count volumes NotReady and runs mkfs on it, going on after failures. It
// returns the result of the last failure, or Ok when all succeed. The log shows the array index.
MirtHalVolumeResult storage_volume_make_partitions(StorageData* storages, size_t count) {
    MirtHalVolumeResult result = MirtHalVolumeResultOk;
    for (size_t i = 0; i < count; i++) {
        storages[i].status = StorageStatusNotReady;
        const MirtHalVolumeResult made = mirt_hal_volume_mkfs(volume(&storages[i]));
        if (made != MirtHalVolumeResultOk) {
            MIRT_LOG_E("StorageExt", "f_mkfs \"%d:/\" failed: %d", (int)i, (int)made);
            result = made;
        }
    }
    return result;
}
