// The card's volumes over the board's card model (board/host_volume.h). A volume number out of
// range or a null handle is a programming error.
#include "mirt_hal/volume.h"

#include "board/host_volume.h"
#include "mirt/core/check.h"

namespace {

// Every call that takes a volume number goes through here. If board_volume answers null for the
// number, the device crashes instead of returning a result.
HostVolume* volume_of(uint8_t volume) {
    HostVolume* vol = board_volume(volume);
    if (!vol) mirt_crash("Invalid volume");
    return vol;
}

}  // namespace

// Only checks that a card is present. No volume is mounted here.
bool mirt_hal_volume_card_init() {
    return board_volume_medium_present();
}

void mirt_hal_volume_card_id(MirtHalVolumeCardId* id) {
    // A null `id` crashes. The board fills the whole identity record.
    mirt_check(id);
    board_volume_card_id(id);
}

// The number is checked first, so an invalid volume never reaches the board's mount.
MirtHalVolumeResult mirt_hal_volume_mount(uint8_t volume) {
    return board_volume_mount(volume_of(volume));
}

MirtHalVolumeResult mirt_hal_volume_unmount(uint8_t volume) {
    return board_volume_unmount(volume_of(volume));
}

MirtHalVolumeResult mirt_hal_volume_mkfs(uint8_t volume) {
    return board_volume_mkfs(volume_of(volume));
}

MirtHalVolumeResult mirt_hal_volume_set_label(uint8_t volume, const char* label) {
    // A null label crashes. Its length and content are left to the board's result.
    mirt_check(label);
    return board_volume_set_label(volume_of(volume), label);
}

MirtHalVolumeResult mirt_hal_volume_info(uint8_t volume, MirtHalVolumeInfo* info) {
    mirt_check(info);
    return board_volume_info(volume_of(volume), info);
}

MirtHalVolumeResult mirt_hal_volume_file_open(uint8_t volume, const char* path, uint8_t access,
                                              uint8_t mode, MirtHalVolumeFile** file) {
    // Both the path and the out pointer are required. The result and `*file` come from the board.
    mirt_check(path && file);
    return board_volume_file_open(volume_of(volume), path, access, mode, file);
}

MirtHalVolumeResult mirt_hal_volume_file_close(uint8_t volume, MirtHalVolumeFile* file) {
    mirt_check(file);
    return board_volume_file_close(volume_of(volume), file);
}

// Needs no volume number: the handle alone names the file. A null buffer is allowed only with size
// 0, and `done` must be given.
MirtHalVolumeResult mirt_hal_volume_file_read(MirtHalVolumeFile* file, void* buffer, size_t size,
                                              size_t* done) {
    mirt_check(file && (buffer || size == 0) && done);
    return board_volume_file_read(file, buffer, size, done);
}

MirtHalVolumeResult mirt_hal_volume_file_write(uint8_t volume, MirtHalVolumeFile* file,
                                               const void* buffer, size_t size, size_t* done) {
    // Unlike read, this call checks the volume number as well as the handle.
    mirt_check(file && (buffer || size == 0) && done);
    return board_volume_file_write(volume_of(volume), file, buffer, size, done);
}

MirtHalVolumeResult mirt_hal_volume_file_seek(uint8_t volume, MirtHalVolumeFile* file,
                                              uint64_t offset) {
    // The offset is passed unchecked. Growth past the end is left to the board, as the header
    // describes.
    mirt_check(file);
    return board_volume_file_seek(volume_of(volume), file, offset);
}

// Tell, size and sync use the handle alone, without a volume number.
uint64_t mirt_hal_volume_file_tell(MirtHalVolumeFile* file) {
    mirt_check(file);
    return board_volume_file_tell(file);
}

uint64_t mirt_hal_volume_file_size(MirtHalVolumeFile* file) {
    mirt_check(file);
    return board_volume_file_size(file);
}

MirtHalVolumeResult mirt_hal_volume_file_truncate(uint8_t volume, MirtHalVolumeFile* file) {
    // The cut falls at the file's current position, so a seek usually comes first.
    mirt_check(file);
    return board_volume_file_truncate(volume_of(volume), file);
}

MirtHalVolumeResult mirt_hal_volume_file_sync(MirtHalVolumeFile* file) {
    mirt_check(file);
    return board_volume_file_sync(file);
}

MirtHalVolumeResult mirt_hal_volume_dir_open(uint8_t volume, const char* path,
                                             MirtHalVolumeDir** dir) {
    mirt_check(path && dir);
    return board_volume_dir_open(volume_of(volume), path, dir);
}

MirtHalVolumeResult mirt_hal_volume_dir_close(MirtHalVolumeDir* dir) {
    mirt_check(dir);
    return board_volume_dir_close(dir);
}

// Only the directory handle is checked. `entry` and `name` may be null, and truncating the name to
// `name_size` is left to the board.
MirtHalVolumeResult mirt_hal_volume_dir_read(MirtHalVolumeDir* dir, MirtHalVolumeEntry* entry,
                                             char* name, size_t name_size) {
    mirt_check(dir);
    return board_volume_dir_read(dir, entry, name, name_size);
}

MirtHalVolumeResult mirt_hal_volume_dir_rewind(MirtHalVolumeDir* dir) {
    mirt_check(dir);
    return board_volume_dir_rewind(dir);
}

MirtHalVolumeResult mirt_hal_volume_stat(uint8_t volume, const char* path,
                                         MirtHalVolumeEntry* entry) {
    // `entry` is passed unchecked.
    mirt_check(path);
    return board_volume_stat(volume_of(volume), path, entry);
}

// Only the path is checked. Whether the target is a file or an empty directory is left to the
// board.
MirtHalVolumeResult mirt_hal_volume_remove(uint8_t volume, const char* path) {
    mirt_check(path);
    return board_volume_remove(volume_of(volume), path);
}

MirtHalVolumeResult mirt_hal_volume_mkdir(uint8_t volume, const char* path) {
    mirt_check(path);
    return board_volume_mkdir(volume_of(volume), path);
}
