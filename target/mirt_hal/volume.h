// The card's two FAT volumes: volume 0 (drive "0:/", the backup partition) and volume 1 (drive
// "1:/", the main partition). The storage service reaches them through these operations, one
// caller at a time (its own thread, or the update stage before any thread runs).
//
// Paths are inside a volume ("/apps_data/x.json"; "" and "/" are its root). Every path stays
// inside its volume: names are checked as a FAT volume checks them ("." and ".." are no names),
// and nothing outside the volume is reached whatever the text. Results carry the FAT driver's
// result numbers.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint8_t MIRT_HAL_VOLUME_COUNT = 2;

typedef enum : int32_t {
    MirtHalVolumeResultOk = 0,
    MirtHalVolumeResultDiskErr = 1,
    MirtHalVolumeResultIntErr = 2,
    MirtHalVolumeResultNotReady = 3,
    MirtHalVolumeResultNoFile = 4,
    MirtHalVolumeResultNoPath = 5,
    MirtHalVolumeResultInvalidName = 6,
    MirtHalVolumeResultDenied = 7,
    MirtHalVolumeResultExist = 8,
    MirtHalVolumeResultInvalidObject = 9,
    MirtHalVolumeResultWriteProtected = 10,
    MirtHalVolumeResultInvalidDrive = 11,
    MirtHalVolumeResultNotEnabled = 12,
    MirtHalVolumeResultNoFilesystem = 13,
    MirtHalVolumeResultMkfsAborted = 14,
    MirtHalVolumeResultTimeout = 15,
    MirtHalVolumeResultLocked = 16,
    MirtHalVolumeResultNotEnoughCore = 17,
    MirtHalVolumeResultTooManyOpenFiles = 18,
    MirtHalVolumeResultInvalidParameter = 19,
} MirtHalVolumeResult;

// Access bits and open modes (the FAT driver's values).
constexpr uint8_t MIRT_HAL_VOLUME_READ = 1;
constexpr uint8_t MIRT_HAL_VOLUME_WRITE = 2;
constexpr uint8_t MIRT_HAL_VOLUME_OPEN_EXISTING = 1;   // fail if missing
constexpr uint8_t MIRT_HAL_VOLUME_OPEN_ALWAYS = 2;     // create if missing
constexpr uint8_t MIRT_HAL_VOLUME_OPEN_APPEND = 4;     // open or create, position at the end
constexpr uint8_t MIRT_HAL_VOLUME_CREATE_NEW = 8;      // fail if it exists
constexpr uint8_t MIRT_HAL_VOLUME_CREATE_ALWAYS = 16;  // create or replace

typedef struct {
    bool is_dir;
    uint64_t size;  // bytes; 0 for a directory
} MirtHalVolumeEntry;

typedef enum : uint8_t {
    MirtHalVolumeFsUnknown = 0,
    MirtHalVolumeFsFat12 = 1,
    MirtHalVolumeFsFat16 = 2,
    MirtHalVolumeFsFat32 = 3,
    MirtHalVolumeFsExfat = 4,
} MirtHalVolumeFsType;

typedef struct {
    MirtHalVolumeFsType fs_type;
    uint64_t total_bytes;
    uint64_t free_bytes;
    uint16_t sectors_per_cluster;
    uint16_t sector_size;  // bytes
    char label[34];
} MirtHalVolumeInfo;

// The card's identity register.
typedef struct {
    uint8_t manufacturer_id;
    char oem_id[3];
    char product_name[6];
    uint8_t revision_major;
    uint8_t revision_minor;
    uint32_t serial_number;
    uint8_t manufacturing_month;
    uint16_t manufacturing_year;
} MirtHalVolumeCardId;

typedef struct MirtHalVolumeFile MirtHalVolumeFile;
typedef struct MirtHalVolumeDir MirtHalVolumeDir;

// The card: false when it does not answer.
bool mirt_hal_volume_card_init();
void mirt_hal_volume_card_id(MirtHalVolumeCardId* id);

// Volumes. A volume that is not mounted answers NotReady to every path and file operation.
MirtHalVolumeResult mirt_hal_volume_mount(uint8_t volume);
MirtHalVolumeResult mirt_hal_volume_unmount(uint8_t volume);
// A new, empty file system without a label; the volume is left unmounted.
MirtHalVolumeResult mirt_hal_volume_mkfs(uint8_t volume);
MirtHalVolumeResult mirt_hal_volume_set_label(uint8_t volume, const char* label);
MirtHalVolumeResult mirt_hal_volume_info(uint8_t volume, MirtHalVolumeInfo* info);

// Files. Open sets `*file` only on success. A full volume takes what fits: a short write answers
// Ok with fewer bytes. A file opened with CREATE_ALWAYS replaces the previous one only when it is
// closed complete: a rewrite cut short (a short write, a power cut) leaves the previous file.
MirtHalVolumeResult mirt_hal_volume_file_open(uint8_t volume, const char* path, uint8_t access,
                                              uint8_t mode, MirtHalVolumeFile** file);
MirtHalVolumeResult mirt_hal_volume_file_close(uint8_t volume, MirtHalVolumeFile* file);
MirtHalVolumeResult mirt_hal_volume_file_read(MirtHalVolumeFile* file, void* buffer, size_t size,
                                              size_t* done);
MirtHalVolumeResult mirt_hal_volume_file_write(uint8_t volume, MirtHalVolumeFile* file,
                                               const void* buffer, size_t size, size_t* done);
// Past the end of a file open for writing, the file grows (within the free space).
MirtHalVolumeResult mirt_hal_volume_file_seek(uint8_t volume, MirtHalVolumeFile* file,
                                              uint64_t offset);
uint64_t mirt_hal_volume_file_tell(MirtHalVolumeFile* file);
uint64_t mirt_hal_volume_file_size(MirtHalVolumeFile* file);
// Cuts the file at the current position.
MirtHalVolumeResult mirt_hal_volume_file_truncate(uint8_t volume, MirtHalVolumeFile* file);
MirtHalVolumeResult mirt_hal_volume_file_sync(MirtHalVolumeFile* file);

// Directories: read answers NoFile at the end. The name is truncated to `name_size` with its
// terminator; `entry` and `name` may be null.
MirtHalVolumeResult mirt_hal_volume_dir_open(uint8_t volume, const char* path,
                                             MirtHalVolumeDir** dir);
MirtHalVolumeResult mirt_hal_volume_dir_close(MirtHalVolumeDir* dir);
MirtHalVolumeResult mirt_hal_volume_dir_read(MirtHalVolumeDir* dir, MirtHalVolumeEntry* entry,
                                             char* name, size_t name_size);
MirtHalVolumeResult mirt_hal_volume_dir_rewind(MirtHalVolumeDir* dir);

// Entries. Remove takes a file or an empty directory.
MirtHalVolumeResult mirt_hal_volume_stat(uint8_t volume, const char* path,
                                         MirtHalVolumeEntry* entry);
MirtHalVolumeResult mirt_hal_volume_remove(uint8_t volume, const char* path);
MirtHalVolumeResult mirt_hal_volume_mkdir(uint8_t volume, const char* path);
