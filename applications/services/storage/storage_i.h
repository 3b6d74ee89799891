// Internals of the storage service: the record, the per-volume state and the volume operations
// table.
#pragma once

#include <cstdint>

#include "applications/services/storage/storage.h"
#include "mirt/core/api_lock.h"
#include "mirt/core/message_queue.h"
#include "mirt/core/pubsub.h"
#include "mirt/core/string.h"
#include "mirt/core/thread.h"
#include "mirt_hal/volume.h"

// Per-volume state kept in StorageData.status; storage_data_status_text turns it into text.
typedef enum {
    StorageStatusOK = 0,
    StorageStatusNotReady = 1,
    StorageStatusNotMounted = 2,
    StorageStatusNoFS = 3,
    StorageStatusNotAccessible = 4,
    StorageStatusErrorInternal = 5,
} StorageStatus;

// Raw results of the volume layer (the FAT driver's result numbers, mirt_hal/volume.h) are kept
// in File.internal_error_id.
FS_Error storage_volume_result_to_error(MirtHalVolumeResult result);

typedef struct StorageData StorageData;

// Volume operations. Paths are the volume's prefix followed by the path inside the volume.
// File and directory operations record their results in the handle.
typedef struct {
    // Files: open allocates `*file_data`, close frees it (also after a failed open).
    bool (*file_open)(StorageData* storage, File* file, void** file_data, const char* path,
                      FS_AccessMode access_mode, FS_OpenMode open_mode);
    bool (*file_close)(StorageData* storage, File* file, void* file_data);
    // Counts are uint16_t, so a single read or write call moves at most 65535 bytes and returns
    // how many it moved.
    uint16_t (*file_read)(StorageData* storage, File* file, void* file_data, void* buff,
                          uint16_t bytes_to_read);
    uint16_t (*file_write)(StorageData* storage, File* file, void* file_data, const void* buff,
                           uint16_t bytes_to_write);
    bool (*file_seek)(StorageData* storage, File* file, void* file_data, uint64_t offset);
    uint64_t (*file_tell)(StorageData* storage, File* file, void* file_data);
    bool (*file_truncate)(StorageData* storage, File* file, void* file_data);
    uint64_t (*file_size)(StorageData* storage, File* file, void* file_data);
    bool (*file_sync)(StorageData* storage, File* file, void* file_data);
    bool (*file_eof)(StorageData* storage, File* file, void* file_data);
    // Directories.
    bool (*dir_open)(StorageData* storage, File* file, void** dir_data, const char* path);
    bool (*dir_close)(StorageData* storage, File* file, void* dir_data);
    bool (*dir_read)(StorageData* storage, File* file, void* dir_data, FileInfo* fileinfo,
                     char* name, uint16_t name_length);
    bool (*dir_rewind)(StorageData* storage, File* file, void* dir_data);
    // Common.
    FS_Error (*common_stat)(StorageData* storage, const char* path, FileInfo* fileinfo);
    FS_Error (*common_remove)(StorageData* storage, const char* path);
    FS_Error (*common_mkdir)(StorageData* storage, const char* path);
    FS_Error (*common_fs_info)(StorageData* storage, const char* fs_path, uint64_t* total_space,
                               uint64_t* free_space);
    // Takes no volume state, so it can only compare the two strings.
    bool (*equivalent_path)(const char* path1, const char* path2);
    // Volume.
    FS_Error (*mount)(StorageData* storage);
    FS_Error (*unmount)(StorageData* storage);
    FS_Error (*format)(StorageData* storage);
    FS_Error (*info)(StorageData* storage, SDInfo* info);
    // Returns the volume's drive prefix that volume paths begin with.
    const char* (*prefix)(StorageData* storage);
} FS_Api;

// One node in a volume's singly linked list of open handles. It pairs the caller's File with the
// volume's file_data and the path it was opened with.
typedef struct StorageFile {
    File* file;
    void* file_data;
    MirtString* path;
    struct StorageFile* next;
} StorageFile;

// State of one volume: its operations table, the private data from storage_volume_alloc, its mount
// status, its open handles and its read-only flag.
struct StorageData {
    const FS_Api* fs_api;
    void* data;  // the volume's private data
    StorageStatus status;
    StorageFile* files;
    uint32_t timestamp;
    bool read_only;
};

// The service record. Requests arrive as StorageMessage on `message_queue`. `storage` holds one
// StorageData for each StorageType, ST_MAX in all.
struct Storage {
    MirtMessageQueue* message_queue;
    StorageData storage[ST_MAX];
    MirtPubSub* pubsub;
    MirtString* path_aliased;
    MirtString* path_storage;
    uint32_t next_file_id;
};

const char* storage_data_status_text(StorageStatus status);

// The volume operations table over the card's volumes (mirt_hal/volume.h), shared by both
// volumes; a volume's private data names its volume and drive prefix ("0:/", "1:/").
const FS_Api* storage_volume_api();
// The result becomes StorageData.data and is released with storage_volume_free.
void* storage_volume_alloc(StorageType type);
void storage_volume_free(void* data);
// Empties both volumes (labels cleared) and leaves them unmounted.
MirtHalVolumeResult storage_volume_make_partitions(StorageData* storages, size_t count);

// The label that format writes.
#define STORAGE_VOLUME_LABEL "Tarvo SD"

// Requests.
typedef enum {
    // Each command fixes which SAData member the caller fills and which SAReturn member carries
    // the result.
    StorageCommandFileOpen,
    StorageCommandFileClose,
    StorageCommandFileRead,
    StorageCommandFileWrite,
    StorageCommandFileSeek,
    StorageCommandFileTell,
    StorageCommandFileTruncate,
    StorageCommandFileSize,
    StorageCommandFileSync,
    StorageCommandFileEof,
    StorageCommandDirOpen,
    StorageCommandDirClose,
    StorageCommandDirRead,
    StorageCommandDirRewind,
    StorageCommandCommonTimestamp,
    StorageCommandCommonStat,
    StorageCommandCommonRemove,
    StorageCommandCommonMkdir,
    StorageCommandCommonFsInfo,
    StorageCommandSDFormat,
    StorageCommandSDMakePartitions,
    StorageCommandSDUnmount,
    StorageCommandSDInfo,
    StorageCommandSDStatus,
    StorageCommandCommonResolvePath,
    StorageCommandSDMount,
    StorageCommandCommonEquivalentPath,
    StorageCommandBackupReadonly,
} StorageCommand;

// Request arguments. Pointers such as `path` and buffers point into the caller's memory, so they
// must stay valid until the request has been handled.
typedef struct {
    File* file;
    const char* path;
    FS_AccessMode access_mode;
    FS_OpenMode open_mode;
    MirtThreadId thread_id;
} SAFileOpen;

typedef struct {
    File* file;
    void* buff;
    uint16_t bytes_to_read;
} SAFileRead;

typedef struct {
    File* file;
    const void* buff;
    uint16_t bytes_to_write;
} SAFileWrite;

// The offset here is 32-bit, while the volume's file_seek takes a 64-bit offset.
typedef struct {
    File* file;
    uint32_t offset;
    bool from_start;
} SAFileSeek;

typedef struct {
    File* file;
} SAFile;

typedef struct {
    File* file;
    const char* path;
    MirtThreadId thread_id;
} SADirOpen;

// The entry name is written into `name`, whose capacity is `name_length`.
typedef struct {
    File* file;
    FileInfo* fileinfo;
    char* name;
    uint16_t name_length;
} SADirRead;

typedef struct {
    const char* path;
    uint32_t* timestamp;
    MirtThreadId thread_id;
} SACommonTimestamp;

typedef struct {
    const char* path;
    FileInfo* fileinfo;
    MirtThreadId thread_id;
} SACommonStat;

typedef struct {
    const char* path;
    MirtThreadId thread_id;
} SACommonPath;

typedef struct {
    const char* fs_path;
    uint64_t* total_space;
    uint64_t* free_space;
    // An output filled along with the two space counts.
    bool* is_read_only;
    MirtThreadId thread_id;
} SACommonFsInfo;

typedef struct {
    const char* path;
    SDInfo* info;
    MirtThreadId thread_id;
} SASDInfo;

// The resolved form of `path` is written into `result`.
typedef struct {
    const char* path;
    MirtString* result;
    MirtThreadId thread_id;
} SACommonResolvePath;

typedef struct {
    const char* path1;
    const char* path2;
    bool check_subdir;
    MirtThreadId thread_id;
} SACommonEquivalentPath;

typedef struct {
    bool readonly;
} SABackupReadonly;

// One argument block per request; only the member that matches the command is valid.
typedef union {
    SAFileOpen fopen;
    SAFileRead fread;
    SAFileWrite fwrite;
    SAFileSeek fseek;
    SAFile file;
    SADirOpen dopen;
    SADirRead dread;
    SACommonTimestamp ctimestamp;
    SACommonStat cstat;
    SACommonPath cpath;
    SACommonFsInfo cfsinfo;
    SASDInfo sdinfo;
    SACommonResolvePath cresolvepath;
    SACommonEquivalentPath cequivpath;
    SABackupReadonly breadonly;
} SAData;

// The result slot. Counts use uint16_value, sizes and positions use uint64_value, and status uses
// error_value or bool_value, depending on the command.
typedef union {
    bool bool_value;
    uint16_t uint16_value;
    uint64_t uint64_value;
    FS_Error error_value;
    const char* cstring_value;
} SAReturn;

// One request as queued to the service. Both `data` and `return_data` are caller-owned, and `lock`
// ties the caller to completion of the request.
typedef struct {
    MirtApiLock lock;
    StorageCommand command;
    SAData* data;
    SAReturn* return_data;
} StorageMessage;

// Service side, used by the thread's loop (and by tests that drive a service of their own).
Storage* storage_service_alloc();
void storage_service_free(Storage* storage);
// Start-up: volumes attached, medium initialised, /bkp checked, /ext mounted.
void storage_service_start_volumes(Storage* storage);
// Carries out one queued request against the record and fills its return data.
void storage_service_process_message(Storage* storage, StorageMessage* message);
