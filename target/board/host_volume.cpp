// The card model, volume side: folders, mount, mkfs, label, space accounting, identity.
#include "board/host_volume.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cstring>

#include "board/board.h"
#include "board/factory.h"
#include "board/host_volume_i.h"

namespace {

// Limit of volume 0 when it is not configured: 256 << 20 bytes, that is 256 MiB.
constexpr uint64_t kBackupDefaultLimit = 256ull << 20;

// Settings given by board_volume_configure for one volume. While set is false, take_configuration
// falls back to the board's defaults, and board_volume_reset_configuration puts every slot back to
// this state.
struct ConfigSlot {
    bool set = false;
    std::string dir;
    uint64_t size_limit = 0;
    bool factory_seed = false;
};
ConfigSlot g_config[MIRT_HAL_VOLUME_COUNT];
// Volume models indexed by volume number. Folder, limit and seeding are filled in from g_config or
// the defaults each time take_configuration runs at mount or mkfs.
HostVolume g_volumes[MIRT_HAL_VOLUME_COUNT] = {
    {0, {}, 0, false, -1, 0},
    {1, {}, 0, false, -1, 0},
};

std::string default_dir(uint8_t volume) {
    return board_data_path() + (volume == 0 ? "/bkp" : "/ext");
}

// Turns a count of mebibytes into bytes: "64" gives 64 << 20 = 67108864. An empty text, or one
// with a non-digit after the digits, gives 0, which for volume 1 means no limit: the host file
// system's size.
uint64_t parse_size_mb(const std::string& text) {
    if (text.empty()) return 0;
    char* end = nullptr;
    const unsigned long long value = strtoull(text.c_str(), &end, 10);
    if (*end != '\0') return 0;
    return (uint64_t)value << 20;
}

// The folder, limit and seeding of a volume as configured now.
void take_configuration(HostVolume* vol) {
    // Runs at every mount and mkfs, so a configuration changed with board_volume_configure reaches
    // a volume only the next time one of them runs.
    const ConfigSlot& slot = g_config[vol->index];
    if (slot.set) {
        vol->dir = slot.dir;
        vol->size_limit = slot.size_limit;
        vol->factory_seed = slot.factory_seed;
    } else if (vol->index == 0) {
        vol->dir = default_dir(0);
        vol->size_limit = kBackupDefaultLimit;
        vol->factory_seed = false;
    } else {
        vol->dir = default_dir(1);
        vol->size_limit = parse_size_mb(board_options().ext_size_mb);
        vol->factory_seed = true;
    }
}

// Removes everything inside `dir_fd`, never following a link.
bool wipe(int dir_fd) {
    // Keeps going after a failure so that as much as possible is removed. The result is false if
    // any folder could not be opened or any entry could not be removed. An entry that vanishes or
    // cannot be examined is skipped without counting as a failure.
    bool ok = true;
    for (const std::string& name : host_volume_list_names(dir_fd)) {
        struct stat st;
        if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            const int sub =
                openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0) {
                ok = false;
                continue;
            }
            // A folder is emptied before it is removed, since unlinkat with AT_REMOVEDIR only
            // takes an empty folder.
            ok = wipe(sub) && ok;
            close(sub);
            if (unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0) ok = false;
        } else if (unlinkat(dir_fd, name.c_str(), 0) != 0) {
            ok = false;
        }
    }
    return ok;
}

// Space taken by the tree, in clusters; stale temporary files of interrupted rewrites go.
uint64_t measure(int dir_fd) {
    // Each folder counts one cluster plus its contents, and each regular file counts its size
    // rounded up to whole clusters. Links and other kinds count nothing.
    uint64_t used = 0;
    for (const std::string& name : host_volume_list_names(dir_fd)) {
        // Temporary files are removed at any depth; since this runs at mount, rewrites left by an
        // interrupted run are cleared there.
        if (name.rfind(HOST_VOLUME_TEMP_PREFIX, 0) == 0) {
            unlinkat(dir_fd, name.c_str(), 0);
            continue;
        }
        struct stat st;
        if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            const int sub =
                openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0) continue;
            used += HOST_VOLUME_CLUSTER + measure(sub);
            close(sub);
        } else if (S_ISREG(st.st_mode)) {
            used += host_volume_clusters((uint64_t)st.st_size);
        }
    }
    return used;
}

// False when the label file is missing, which mount takes as a medium never formatted. At most 33
// bytes are read into the zeroed buffer, so a longer label comes back cut; an empty file yields
// true with an empty label.
bool read_label(int root_fd, std::string* label) {
    const int fd = openat(root_fd, HOST_VOLUME_LABEL_FILE, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    char buffer[34] = {};
    const ssize_t n = read(fd, buffer, sizeof(buffer) - 1);
    close(fd);
    if (n < 0) return false;
    label->assign(buffer, (size_t)n);
    return true;
}

// Replaces the whole label file and syncs it; a short write or a failed sync gives false.
bool write_label(int root_fd, const char* label) {
    const int fd = openat(root_fd, HOST_VOLUME_LABEL_FILE,
                          O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const size_t length = strlen(label);
    const bool ok = write(fd, label, length) == (ssize_t)length && fsync(fd) == 0;
    close(fd);
    return ok;
}

// Under a size limit, the total is the limit and the free space is what the limit leaves, never
// more than the host has free. Without a limit, both come from the host. Example with cluster size
// C: limit 10C, used 4C and host free 100C give total 10C and free 6C. A failed fstatvfs leaves
// host free at 0, so free reads 0. Both values end rounded down to whole clusters.
void space(HostVolume* vol, uint64_t* total, uint64_t* free_bytes) {
    struct statvfs st;
    uint64_t host_total = 0;
    uint64_t host_free = 0;
    if (fstatvfs(vol->root_fd, &st) == 0) {
        host_total = (uint64_t)st.f_blocks * st.f_frsize;
        host_free = (uint64_t)st.f_bavail * st.f_frsize;
    }
    if (vol->size_limit) {
        const uint64_t left = vol->size_limit > vol->used ? vol->size_limit - vol->used : 0;
        *total = vol->size_limit;
        *free_bytes = std::min(left, host_free);
    } else {
        *total = host_total;
        *free_bytes = host_free;
    }
    *total = *total / HOST_VOLUME_CLUSTER * HOST_VOLUME_CLUSTER;
    *free_bytes = *free_bytes / HOST_VOLUME_CLUSTER * HOST_VOLUME_CLUSTER;
}

}  // namespace

// ---- Shared internals ----

uint64_t host_volume_clusters(uint64_t size) {
    // Rounds a byte count up to whole clusters, in bytes: with cluster C, 0 gives 0, 1 gives C and
    // C + 1 gives 2C.
    return (size + HOST_VOLUME_CLUSTER - 1) / HOST_VOLUME_CLUSTER * HOST_VOLUME_CLUSTER;
}

// The size in bytes that a file now holding `size` bytes may reach: its own clusters plus the
// whole free clusters under the limit. Example with cluster C: a 1-byte file and 2C + 5 bytes left
// give C + 2C = 3C. UINT64_MAX means there is no limit.
uint64_t host_volume_growth_room(HostVolume* vol, uint64_t size) {
    if (!vol->size_limit) return UINT64_MAX;
    const uint64_t left = vol->size_limit > vol->used ? vol->size_limit - vol->used : 0;
    return host_volume_clusters(size) + left / HOST_VOLUME_CLUSTER * HOST_VOLUME_CLUSTER;
}

void host_volume_account(HostVolume* vol, uint64_t old_size, uint64_t new_size) {
    // The new clusters are added before the old ones are taken away, so the unsigned count cannot
    // wrap below zero midway; the result still stops at 0. Example: old size 1 byte and new size C
    // + 1 add 2C and drop C, a net growth of one cluster.
    vol->used += host_volume_clusters(new_size);
    const uint64_t drop = host_volume_clusters(old_size);
    vol->used = vol->used > drop ? vol->used - drop : 0;
}

// 0 when fstat fails, the same as for an empty file.
uint64_t host_volume_fd_size(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return 0;
    return (uint64_t)st.st_size;
}

std::vector<std::string> host_volume_list_names(int dir_fd) {
    std::vector<std::string> names;
    // A fresh descriptor is opened on "." because fdopendir takes ownership of it and closedir
    // closes it; the caller's dir_fd stays open and its offset is untouched. Every name but "."
    // and ".." is returned, hidden and temporary ones too. Failure gives an empty list.
    const int fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return names;
    DIR* dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return names;
    }
    while (dirent* entry = readdir(dir)) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
        names.emplace_back(entry->d_name);
    }
    closedir(dir);
    return names;
}

// ---- Configuration and the medium ----

void board_volume_configure(uint8_t volume, const HostVolumeConfig* config) {
    // Out-of-range volumes, a null config and a null folder are ignored. The folder text is
    // copied, so the caller's string need not outlive the call.
    if (volume >= MIRT_HAL_VOLUME_COUNT || !config || !config->dir) return;
    g_config[volume].set = true;
    g_config[volume].dir = config->dir;
    g_config[volume].size_limit = config->size_limit;
    g_config[volume].factory_seed = config->factory_seed;
}

void board_volume_reset_configuration() {
    // Volumes are unmounted first, so their descriptors on the old folders are closed before the
    // defaults come back.
    for (HostVolume& vol : g_volumes) board_volume_unmount(&vol);
    for (ConfigSlot& slot : g_config) slot = ConfigSlot();
}

namespace {

// Unlike take_configuration, this needs no mount, so the damaged mark can be set or read on an
// unmounted volume.
std::string volume_dir(uint8_t volume) {
    return g_config[volume].set ? g_config[volume].dir : default_dir(volume);
}

std::string card_removed_mark() {
    return board_state_path("card_removed");
}

bool set_mark(const std::string& path, bool present) {
    // Clearing a mark that is already absent counts as success. Setting one creates an empty file
    // and leaves an existing one as it is.
    if (!present) return unlink(path.c_str()) == 0 || errno == ENOENT;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    close(fd);
    return true;
}

bool has_mark(const std::string& path) {
    // access follows a symbolic link, so a link to a missing target reads as no mark.
    return access(path.c_str(), F_OK) == 0;
}

}  // namespace

bool board_volume_set_damaged(uint8_t volume, bool damaged) {
    if (volume >= MIRT_HAL_VOLUME_COUNT) return false;
    return set_mark(volume_dir(volume) + "/" HOST_VOLUME_DAMAGED_FILE, damaged);
}

bool board_volume_is_damaged(uint8_t volume) {
    return volume < MIRT_HAL_VOLUME_COUNT &&
           has_mark(volume_dir(volume) + "/" HOST_VOLUME_DAMAGED_FILE);
}

bool board_volume_set_card_present(bool present) {
    return set_mark(card_removed_mark(), !present);
}

bool board_volume_card_present() {
    return !has_mark(card_removed_mark());
}

// The card mark is checked first. Then each volume's folder must exist as a directory, with stat
// following links.
bool board_volume_medium_present() {
    if (!board_volume_card_present()) return false;
    for (uint8_t volume = 0; volume < MIRT_HAL_VOLUME_COUNT; volume++) {
        const std::string dir = g_config[volume].set ? g_config[volume].dir : default_dir(volume);
        struct stat st;
        if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    }
    return true;
}

void board_volume_card_id(MirtHalVolumeCardId* id) {
    // A simulated eMMC part whose serial follows from the folder of its main volume.
    const std::string dir = g_config[1].set ? g_config[1].dir : default_dir(1);
    *id = {};
    id->manufacturer_id = 0x15;
    memcpy(id->oem_id, "DV", 3);
    memcpy(id->product_name, "SIMMC", 6);
    id->revision_major = 1;
    id->revision_minor = 0;
    // Every field but the serial is fixed. The serial hashes each byte of the folder path by xor
    // and multiply, so the same folder always gives the same serial and a configured folder gives
    // a different one.
    uint32_t serial = 2166136261u;
    for (char c : dir) serial = (serial ^ (uint8_t)c) * 16777619u;
    id->serial_number = serial;
    id->manufacturing_month = 6;
    id->manufacturing_year = 2025;
}

HostVolume* board_volume(uint8_t volume) {
    return volume < MIRT_HAL_VOLUME_COUNT ? &g_volumes[volume] : nullptr;
}

// ---- Volumes ----

MirtHalVolumeResult board_volume_mount(HostVolume* vol) {
    // An already mounted volume answers Ok without re-reading its configuration or measuring
    // again.
    if (vol->root_fd >= 0) return MirtHalVolumeResultOk;
    if (!board_volume_card_present()) return MirtHalVolumeResultNotReady;
    take_configuration(vol);
    const int fd = open(vol->dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return MirtHalVolumeResultNoFilesystem;
    // The damaged mark is checked without following a link, and before anything else, so a damaged
    // volume is neither seeded nor labelled.
    if (faccessat(fd, HOST_VOLUME_DAMAGED_FILE, F_OK, AT_SYMLINK_NOFOLLOW) == 0) {
        close(fd);
        return MirtHalVolumeResultNoFilesystem;
    }
    std::string label;
    if (!read_label(fd, &label)) {
        // A medium that never saw the firmware: as it leaves the factory.
        if (vol->factory_seed) board_factory_seed_assets(vol->dir);
        // The label is written after seeding, so if the run stops in between, the next mount still
        // finds no label and seeds again.
        if (!write_label(fd, BOARD_FACTORY_VOLUME_LABEL)) {
            close(fd);
            return MirtHalVolumeResultDenied;
        }
    }
    vol->root_fd = fd;
    // The count of used space is rebuilt from the folder at each mount, not kept across mounts.
    vol->used = measure(fd);
    return MirtHalVolumeResultOk;
}

MirtHalVolumeResult board_volume_unmount(HostVolume* vol) {
    // Unmounting twice is harmless. Open files and directory streams keep their own descriptors.
    if (vol->root_fd >= 0) close(vol->root_fd);
    vol->root_fd = -1;
    return MirtHalVolumeResultOk;
}

// The volume is left unmounted, so callers mount it again after formatting. A folder that cannot
// be opened gives NotReady here, where mount gives NoFilesystem.
MirtHalVolumeResult board_volume_mkfs(HostVolume* vol) {
    board_volume_unmount(vol);
    if (!board_volume_card_present()) return MirtHalVolumeResultNotReady;
    take_configuration(vol);
    const int fd = open(vol->dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return MirtHalVolumeResultNotReady;
    // A new file system has no label.
    const bool ok = wipe(fd) && write_label(fd, "");
    close(fd);
    // Zeroed even when wipe fails; the next mount measures again.
    vol->used = 0;
    return ok ? MirtHalVolumeResultOk : MirtHalVolumeResultDiskErr;
}

MirtHalVolumeResult board_volume_set_label(HostVolume* vol, const char* label) {
    // Works mounted or not. The root descriptor is duplicated, so closing fd leaves the mount's
    // descriptor open. The label length is not checked here; reading it back stops at 33 bytes.
    const int fd = vol->root_fd >= 0 ? fcntl(vol->root_fd, F_DUPFD_CLOEXEC, 0)
                                     : open(vol->dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return MirtHalVolumeResultNotReady;
    const bool ok = write_label(fd, label);
    close(fd);
    return ok ? MirtHalVolumeResultOk : MirtHalVolumeResultDiskErr;
}

MirtHalVolumeResult board_volume_info(HostVolume* vol, MirtHalVolumeInfo* info) {
    *info = {};
    // space and read_label both need the root descriptor, so an unmounted volume gives NotReady
    // with a zeroed info.
    if (vol->root_fd < 0) return MirtHalVolumeResultNotReady;
    space(vol, &info->total_bytes, &info->free_bytes);
    info->fs_type = MirtHalVolumeFsExfat;
    info->sectors_per_cluster = (uint16_t)(HOST_VOLUME_CLUSTER / HOST_VOLUME_SECTOR);
    info->sector_size = (uint16_t)HOST_VOLUME_SECTOR;
    std::string label;
    // A missing label file leaves the label empty, and snprintf cuts the label to the size of
    // info->label.
    read_label(vol->root_fd, &label);
    snprintf(info->label, sizeof(info->label), "%s", label.c_str());
    return MirtHalVolumeResultOk;
}
