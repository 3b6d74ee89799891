// The storage service: every file access of the firmware goes through it. One thread executes
// all requests in order; callers block until their request is done.
//
// Path roots: "/ext" (main volume), "/bkp" (backup volume, read-only after the start-up check).
// "/data" is rewritten to "/ext/apps_data/<appid>" and "/assets" to "/ext/apps_assets/<appid>",
// with the application id of the calling thread ("system" for a thread that is not a MirtThread).
#pragma once

#include <cstddef>
#include <cstdint>

#include "applications/services/storage/filesystem_api_defines.h"
#include "mirt/core/pubsub.h"

#define RECORD_STORAGE "storage"

#define STORAGE_EXT_PATH_PREFIX "/ext"
#define STORAGE_BKP_PATH_PREFIX "/bkp"
#define STORAGE_APP_DATA_PATH_PREFIX "/data"
#define STORAGE_APP_ASSETS_PATH_PREFIX "/assets"
#define EXT_PATH(path) STORAGE_EXT_PATH_PREFIX "/" path
#define BKP_PATH(path) STORAGE_BKP_PATH_PREFIX "/" path
#define APP_DATA_PATH(path) STORAGE_APP_DATA_PATH_PREFIX "/" path
#define APP_ASSETS_PATH(path) STORAGE_APP_ASSETS_PATH_PREFIX "/" path

typedef enum {
    ST_BKP = 0,
    ST_EXT = 1,
    ST_MAX = 2,
} StorageType;

typedef enum {
    StorageEventTypeCardMount = 0,
    StorageEventTypeCardUnmount = 1,
    StorageEventTypeCardMountError = 2,
    StorageEventTypeFileClose = 3,
    StorageEventTypeDirClose = 4,
} StorageEventType;

typedef struct {
    StorageEventType type;
} StorageEvent;

typedef enum : uint8_t {
    FST_UNKNOWN = 0,
    FST_FAT12 = 1,
    FST_FAT16 = 2,
    FST_FAT32 = 3,
    FST_EXFAT = 4,
} SDFsType;

typedef struct {
    SDFsType fs_type;
    uint32_t kb_total;
    uint32_t kb_free;
    uint16_t cluster_size;  // sectors per cluster
    uint16_t sector_size;   // bytes, always 512
    char label[34];
    uint8_t manufacturer_id;
    char oem_id[3];
    char product_name[6];
    uint8_t product_revision_major;
    uint8_t product_revision_minor;
    uint32_t product_serial_number;
    uint8_t manufacturing_month;
    uint16_t manufacturing_year;
} SDInfo;

// Handles.
File* storage_file_alloc(Storage* storage);
// Closes the handle first when it is open, then frees it.
void storage_file_free(File* file);
bool storage_file_is_open(File* file);
bool storage_file_is_dir(File* file);
FS_Error storage_file_get_error(File* file);
const char* storage_file_get_error_desc(File* file);

// Files. An open of a path that is open elsewhere waits until some file or directory is closed
// and tries again. Whatever the outcome, the caller closes or frees the handle afterwards.
bool storage_file_open(File* file, const char* path, FS_AccessMode access_mode,
                       FS_OpenMode open_mode);
// The same without the wait: a path open elsewhere answers false at once with FSE_ALREADY_OPEN.
// For threads that serve many clients and would otherwise wait on one of their own.
bool storage_file_open_nowait(File* file, const char* path, FS_AccessMode access_mode,
                              FS_OpenMode open_mode);
bool storage_file_close(File* file);
// Split into requests of at most 65535 bytes; stops at an error or a short piece.
size_t storage_file_read(File* file, void* buff, size_t to_read);
size_t storage_file_write(File* file, const void* buff, size_t to_write);
// `offset` from the start, or added to the current position when `from_start` is false.
bool storage_file_seek(File* file, uint32_t offset, bool from_start);
uint64_t storage_file_tell(File* file);
bool storage_file_truncate(File* file);  // at the current position
uint64_t storage_file_size(File* file);
bool storage_file_eof(File* file);
bool storage_file_exists(Storage* storage, const char* path);

// Directories. At the end of a directory, read answers false with FSE_NOT_EXIST.
bool storage_dir_open(File* file, const char* path);
bool storage_dir_close(File* file);
// `fileinfo` and `name` may be null; the name is truncated to `name_length` with its terminator.
bool storage_dir_read(File* file, FileInfo* fileinfo, char* name, uint16_t name_length);
bool storage_dir_exists(Storage* storage, const char* path);

// Common operations on paths.
FS_Error storage_common_timestamp(Storage* storage, const char* path, uint32_t* timestamp);
FS_Error storage_common_stat(Storage* storage, const char* path, FileInfo* fileinfo);
FS_Error storage_common_remove(Storage* storage, const char* path);  // file or empty directory
FS_Error storage_common_mkdir(Storage* storage, const char* path);
FS_Error storage_common_fs_info(Storage* storage, const char* fs_path, uint64_t* total_space,
                                uint64_t* free_space, bool* is_read_only);
bool storage_common_exists(Storage* storage, const char* path);
bool storage_common_equivalent_path(Storage* storage, const char* path1, const char* path2);
FS_Error storage_common_copy(Storage* storage, const char* old_path, const char* new_path);
FS_Error storage_copy_recursive(Storage* storage, const char* old_path, const char* new_path);
FS_Error storage_common_rename(Storage* storage, const char* old_path, const char* new_path);

// True when removed or absent / created or already there / the whole tree removed.
bool storage_simply_remove(Storage* storage, const char* path);
bool storage_simply_mkdir(Storage* storage, const char* path);
bool storage_simply_remove_recursive(Storage* storage, const char* path);

// "<filename>" or "<filename><n>" such that "<dirname>/<name><fileextension>" does not exist.
void storage_get_next_filename(Storage* storage, const char* dirname, const char* filename,
                               const char* fileextension, char* nextfilename, uint8_t max_len);

// Volumes.
FS_Error storage_sd_status(Storage* storage, const char* path);
FS_Error storage_sd_info(Storage* storage, const char* path, SDInfo* info);
FS_Error storage_sd_format(Storage* storage, const char* path);
// Path "/" only: repartitions and formats the whole medium; the volumes stay unmounted.
FS_Error storage_sd_make_filesystem(Storage* storage, const char* path);
void storage_backup_set_readonly(Storage* storage, bool readonly);
MirtPubSub* storage_get_pubsub(Storage* storage);

const char* storage_error_get_desc(FS_Error error_id);
const char* sd_api_get_fs_type_text(SDFsType fs_type);

// Thread entry of the service.
int32_t storage_srv(void* p);
