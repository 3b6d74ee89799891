// The card model: each of the card's two volumes is a host folder (<data>/bkp for volume 0,
// <data>/ext for volume 1) behind the volume operations of mirt_hal/volume.h. Every path stays
// beneath its folder (board/host_path.h). Sizes come from the host file system unless a size
// limit is set; the label is kept in a hidden file of the folder; mkfs empties the folder.
// Files opened with CREATE_ALWAYS are written to a hidden temporary file that replaces the target
// at close (synced, renamed), so an interrupted rewrite leaves the old or the new file.
#pragma once

#include <cstdint>
#include <string>

#include "mirt_hal/volume.h"

typedef struct {
    const char* dir;      // host folder of the volume
    uint64_t size_limit;  // bytes; 0: the host file system's size
    bool factory_seed;    // first mount copies the factory asset image into the volume
} HostVolumeConfig;

// Points a volume at a folder of its own (tests, benchmarks); taken at the next mount. Without it
// the board's data folder is used: volume 0 with a 256 MiB limit, volume 1 with the board's
// --ext-size-mb (or the host's size) and the factory asset image.
void board_volume_configure(uint8_t volume, const HostVolumeConfig* config);
// Unmounts both volumes and forgets the folders set by board_volume_configure.
void board_volume_reset_configuration();
// Whether the folder of every volume is there.
bool board_volume_medium_present();
void board_volume_card_id(MirtHalVolumeCardId* id);

// Faults of the card, kept where they outlast a reset. A damaged volume answers NoFilesystem to a
// mount until it is made anew (mkfs); the mark lives in the volume's folder. A card out of its slot
// mounts nothing and cannot be formatted; the mark lives in the board's state folder. Both take
// effect at the next mount, that is at the next start of the storage service. False when the mark
// cannot be written.
bool board_volume_set_damaged(uint8_t volume, bool damaged);
bool board_volume_is_damaged(uint8_t volume);
bool board_volume_set_card_present(bool present);
bool board_volume_card_present();

typedef struct HostVolume HostVolume;
// The model of a volume (0 or 1); null for another number.
HostVolume* board_volume(uint8_t volume);

MirtHalVolumeResult board_volume_mount(HostVolume* vol);
MirtHalVolumeResult board_volume_unmount(HostVolume* vol);
MirtHalVolumeResult board_volume_mkfs(HostVolume* vol);
MirtHalVolumeResult board_volume_set_label(HostVolume* vol, const char* label);
MirtHalVolumeResult board_volume_info(HostVolume* vol, MirtHalVolumeInfo* info);

MirtHalVolumeResult board_volume_file_open(HostVolume* vol, const char* path, uint8_t access,
                                           uint8_t mode, MirtHalVolumeFile** file);
MirtHalVolumeResult board_volume_file_close(HostVolume* vol, MirtHalVolumeFile* file);
MirtHalVolumeResult board_volume_file_read(MirtHalVolumeFile* file, void* buffer, size_t size,
                                           size_t* done);
MirtHalVolumeResult board_volume_file_write(HostVolume* vol, MirtHalVolumeFile* file,
                                            const void* buffer, size_t size, size_t* done);
MirtHalVolumeResult board_volume_file_seek(HostVolume* vol, MirtHalVolumeFile* file,
                                           uint64_t offset);
uint64_t board_volume_file_tell(MirtHalVolumeFile* file);
uint64_t board_volume_file_size(MirtHalVolumeFile* file);
MirtHalVolumeResult board_volume_file_truncate(HostVolume* vol, MirtHalVolumeFile* file);
MirtHalVolumeResult board_volume_file_sync(MirtHalVolumeFile* file);

MirtHalVolumeResult board_volume_dir_open(HostVolume* vol, const char* path,
                                          MirtHalVolumeDir** dir);
MirtHalVolumeResult board_volume_dir_close(MirtHalVolumeDir* dir);
MirtHalVolumeResult board_volume_dir_read(MirtHalVolumeDir* dir, MirtHalVolumeEntry* entry,
                                          char* name, size_t name_size);
MirtHalVolumeResult board_volume_dir_rewind(MirtHalVolumeDir* dir);

MirtHalVolumeResult board_volume_stat(HostVolume* vol, const char* path, MirtHalVolumeEntry* entry);
MirtHalVolumeResult board_volume_remove(HostVolume* vol, const char* path);
MirtHalVolumeResult board_volume_mkdir(HostVolume* vol, const char* path);
