// Internals shared by the card model's files: the volume state, path resolution beneath the
// volume's folder, space accounting in clusters.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "board/host_path.h"
#include "board/host_volume.h"

struct HostVolume {
    uint8_t index;
    std::string dir;  // taken at mount
    uint64_t size_limit;
    bool factory_seed;
    int root_fd;    // -1 while unmounted
    uint64_t used;  // bytes in whole clusters
};

constexpr uint64_t HOST_VOLUME_CLUSTER = 4096;
constexpr uint64_t HOST_VOLUME_SECTOR = 512;
#define HOST_VOLUME_LABEL_FILE HOST_VOLUME_RESERVED_PREFIX "label"
#define HOST_VOLUME_TEMP_PREFIX HOST_VOLUME_RESERVED_PREFIX "tmp."
// Present in a volume's folder while its file system is damaged (board_volume_set_damaged).
#define HOST_VOLUME_DAMAGED_FILE HOST_VOLUME_RESERVED_PREFIX "damaged"

// Closes a descriptor on scope exit.
struct HostFd {
    int fd = -1;
    explicit HostFd(int value) : fd(value) {}
    ~HostFd() {
        if (fd >= 0) close(fd);
    }
    HostFd(const HostFd&) = delete;
    HostFd& operator=(const HostFd&) = delete;
};

// A parsed path and the open folder that holds its last name.
struct HostResolved {
    HostPath path;
    int parent = -1;
    MirtHalVolumeResult result = MirtHalVolumeResultOk;
    ~HostResolved() {
        if (parent >= 0) close(parent);
    }
    const char* leaf() const { return path.names.back().c_str(); }
};

// Parses and opens the parent folder of a path that must name an entry (not the root).
bool host_volume_resolve_entry(HostVolume* vol, const char* path, HostResolved* out);
// fstatat of the last name without following it; NoFile when absent. Links, special files and
// files with several hard links (which may lead out of the folder) are Denied.
MirtHalVolumeResult host_volume_stat_leaf(const HostResolved& resolved, struct stat* st);
bool host_volume_reserved_name(const char* name);
std::vector<std::string> host_volume_list_names(int dir_fd);

uint64_t host_volume_clusters(uint64_t size);
// Bytes a file may grow to from `size` under the volume's limit (UINT64_MAX: no limit).
uint64_t host_volume_growth_room(HostVolume* vol, uint64_t size);
// A file went from `old_size` to `new_size` bytes.
void host_volume_account(HostVolume* vol, uint64_t old_size, uint64_t new_size);
uint64_t host_volume_fd_size(int fd);
