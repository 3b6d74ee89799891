// The volume backend of this board: each volume is a host folder (<data>/ext, <data>/bkp),
// reached through the volume operations table. Every path stays beneath its folder
// (host_path.h). Sizes come from the host file system unless a size limit is set; the label
// is kept by the volume in a hidden file; formatting empties the folder. Files opened with
// FSOM_CREATE_ALWAYS are written to a hidden temporary file that replaces the target at close
// (synced, renamed), so an interrupted rewrite leaves the old or the new file.
#pragma once

#include <cstdint>

#include "applications/services/storage/storage_i.h"

typedef struct {
    const char* dir;      // host folder of the volume
    uint64_t size_limit;  // bytes; 0: the host file system's size
    bool factory_seed;    // first mount copies the factory asset image into the volume
} HostVolumeConfig;

// Overrides the volume's folder (tests). Without it the board's data folder is used: /bkp with
// a 256 MiB limit, /ext with the board's --ext-size-mb (or the host's size) and the factory
// asset image.
void storage_host_volume_configure(StorageType type, const HostVolumeConfig* config);
void storage_host_volume_reset_configuration();

const FS_Api* storage_host_volume_api();
void* storage_host_volume_alloc(StorageType type);
void storage_host_volume_free(void* data);

// The medium: false when a volume folder is missing.
bool storage_host_medium_init();
// Empties both volumes (labels cleared) and leaves them unmounted.
VolumeResult storage_host_medium_make_partitions(StorageData* storages, size_t count);

// The label that format writes.
#define STORAGE_VOLUME_LABEL "Tarvo SD"
