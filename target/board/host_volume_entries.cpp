// The card model, entry side: path resolution, directories, stat, remove, mkdir.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "board/host_volume.h"
#include "board/host_volume_i.h"

// Wraps the host directory stream. The stream owns the descriptor from open_dir_fd, and
// board_volume_dir_close closes both.
struct MirtHalVolumeDir {
    DIR* dir;
};

namespace {

void fill_entry(const struct stat& st, MirtHalVolumeEntry* entry) {
    // A null entry is accepted, so callers may ask only whether a path exists. Folders report size
    // 0.
    if (!entry) return;
    entry->is_dir = S_ISDIR(st.st_mode);
    entry->size = entry->is_dir ? 0 : (uint64_t)st.st_size;
}

// Parses a path that may name the root. NotReady while unmounted.
MirtHalVolumeResult parse(HostVolume* vol, const char* path, HostPath* out) {
    // The mount check comes first, so an unmounted volume answers NotReady whatever the path.
    if (vol->root_fd < 0) return MirtHalVolumeResultNotReady;
    return host_path_parse(path, out);
}

MirtHalVolumeResult open_dir_fd(HostVolume* vol, const char* path, int* out) {
    HostResolved resolved;
    const MirtHalVolumeResult parsed = parse(vol, path, &resolved.path);
    if (parsed != MirtHalVolumeResultOk) return parsed;
    // An empty name list is the root, which is reopened from the root descriptor.
    if (resolved.path.names.empty()) {
        *out = openat(vol->root_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        return *out < 0 ? host_path_errno_result(errno, false) : MirtHalVolumeResultOk;
    }
    resolved.parent = host_path_open_parent(vol->root_fd, resolved.path, &resolved.result);
    if (resolved.parent < 0) return resolved.result;
    struct stat st;
    const MirtHalVolumeResult result = host_volume_stat_leaf(resolved, &st);
    // A missing last name means the folder asked for is not there, so NoFile is reported as
    // NoPath.
    if (result == MirtHalVolumeResultNoFile) return MirtHalVolumeResultNoPath;
    if (result != MirtHalVolumeResultOk) return result;
    // A leaf that is a file is NoPath too. The open below uses O_NOFOLLOW, so if the leaf was
    // turned into a link after this check, the open fails rather than following it.
    if (!S_ISDIR(st.st_mode)) return MirtHalVolumeResultNoPath;
    *out =
        openat(resolved.parent, resolved.leaf(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    return *out < 0 ? host_path_errno_result(errno, false) : MirtHalVolumeResultOk;
}

bool only_temporary_files(const std::vector<std::string>& names) {
    // True for an empty list as well.
    return std::all_of(names.begin(), names.end(), [](const std::string& n) {
        return n.rfind(HOST_VOLUME_TEMP_PREFIX, 0) == 0;
    });
}

}  // namespace

// ---- Shared internals ----

bool host_volume_resolve_entry(HostVolume* vol, const char* path, HostResolved* out) {
    out->result = parse(vol, path, &out->path);
    if (out->result != MirtHalVolumeResultOk) return false;
    // The root cannot be named as an entry here, so callers cannot remove, create or open it as a
    // file. On true, the caller gets out->parent and the leaf to act on.
    if (out->path.names.empty()) {
        out->result = MirtHalVolumeResultInvalidName;
        return false;
    }
    out->parent = host_path_open_parent(vol->root_fd, out->path, &out->result);
    return out->parent >= 0;
}

MirtHalVolumeResult host_volume_stat_leaf(const HostResolved& resolved, struct stat* st) {
    // Missing names map through host_path_errno_result with last_name set. Links and anything that
    // is neither a regular file nor a folder are Denied, so they can be neither opened nor
    // removed.
    if (fstatat(resolved.parent, resolved.leaf(), st, AT_SYMLINK_NOFOLLOW) != 0) {
        return host_path_errno_result(errno, true);
    }
    if (S_ISLNK(st->st_mode)) return MirtHalVolumeResultDenied;
    if (!S_ISREG(st->st_mode) && !S_ISDIR(st->st_mode)) return MirtHalVolumeResultDenied;
    // A FAT volume has no hard links; a linked file may lead out of the folder.
    if (S_ISREG(st->st_mode) && st->st_nlink > 1) return MirtHalVolumeResultDenied;
    return MirtHalVolumeResultOk;
}

bool host_volume_reserved_name(const char* name) {
    // A prefix comparison only: any name starting with HOST_VOLUME_RESERVED_PREFIX matches.
    return strncmp(name, HOST_VOLUME_RESERVED_PREFIX, strlen(HOST_VOLUME_RESERVED_PREFIX)) == 0;
}

// ---- Directories ----

MirtHalVolumeResult board_volume_dir_open(HostVolume* vol, const char* path,
                                          MirtHalVolumeDir** dir) {
    int fd = -1;
    const MirtHalVolumeResult result = open_dir_fd(vol, path, &fd);
    if (result != MirtHalVolumeResultOk) return result;
    // On success fdopendir owns fd; on failure it does not, so fd is closed here.
    DIR* stream = fdopendir(fd);
    if (!stream) {
        close(fd);
        return MirtHalVolumeResultIntErr;
    }
    *dir = new MirtHalVolumeDir{stream};
    return MirtHalVolumeResultOk;
}

MirtHalVolumeResult board_volume_dir_close(MirtHalVolumeDir* dir) {
    closedir(dir->dir);
    delete dir;
    return MirtHalVolumeResultOk;
}

MirtHalVolumeResult board_volume_dir_read(MirtHalVolumeDir* dir, MirtHalVolumeEntry* entry,
                                          char* name, size_t name_size) {
    // Loops past skipped entries and returns the first listable one, or NoFile at the end of the
    // folder.
    while (dirent* item = readdir(dir->dir)) {
        const char* item_name = item->d_name;
        if (strcmp(item_name, ".") == 0 || strcmp(item_name, "..") == 0) continue;
        if (host_volume_reserved_name(item_name)) continue;
        // Only what a FAT volume could hold is listed: files and folders with valid names.
        HostPath check;
        // A name is listed only if it parses back to exactly itself as a single name. "a." parses
        // to "a" with its trailing dot dropped, so it is hidden, as are names with refused
        // characters or over 255 bytes.
        if (host_path_parse(item_name, &check) != MirtHalVolumeResultOk ||
            check.names.size() != 1 || check.names[0] != item_name) {
            continue;
        }
        struct stat st;
        if (fstatat(dirfd(dir->dir), item_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) continue;
        fill_entry(st, entry);
        // snprintf cuts the name to name_size; a null or zero-size buffer receives nothing.
        if (name && name_size) snprintf(name, name_size, "%s", item_name);
        return MirtHalVolumeResultOk;
    }
    return MirtHalVolumeResultNoFile;
}

MirtHalVolumeResult board_volume_dir_rewind(MirtHalVolumeDir* dir) {
    rewinddir(dir->dir);
    return MirtHalVolumeResultOk;
}

// ---- Entries ----

MirtHalVolumeResult board_volume_stat(HostVolume* vol, const char* path,
                                      MirtHalVolumeEntry* entry) {
    HostResolved resolved;
    const MirtHalVolumeResult parsed = parse(vol, path, &resolved.path);
    if (parsed != MirtHalVolumeResultOk) return parsed;
    if (resolved.path.names.empty()) {
        // The root always exists and is a folder; it is not looked up on the host.
        if (entry) *entry = {true, 0};
        return MirtHalVolumeResultOk;
    }
    resolved.parent = host_path_open_parent(vol->root_fd, resolved.path, &resolved.result);
    if (resolved.parent < 0) return resolved.result;
    struct stat st;
    const MirtHalVolumeResult result = host_volume_stat_leaf(resolved, &st);
    if (result == MirtHalVolumeResultOk) fill_entry(st, entry);
    return result;
}

MirtHalVolumeResult board_volume_remove(HostVolume* vol, const char* path) {
    HostResolved resolved;
    if (!host_volume_resolve_entry(vol, path, &resolved)) return resolved.result;
    struct stat st;
    const MirtHalVolumeResult result = host_volume_stat_leaf(resolved, &st);
    if (result != MirtHalVolumeResultOk) return result;
    // A file's clusters are released from the count using the size that stat saw just before the
    // unlink.
    if (!S_ISDIR(st.st_mode)) {
        if (unlinkat(resolved.parent, resolved.leaf(), 0) != 0) {
            return host_path_errno_result(errno, true);
        }
        host_volume_account(vol, (uint64_t)st.st_size, 0);
        return MirtHalVolumeResultOk;
    }
    if (unlinkat(resolved.parent, resolved.leaf(), AT_REMOVEDIR) != 0) {
        // Only a folder that is not empty is examined further; rmdir may report that as ENOTEMPTY
        // or EEXIST.
        if (errno != ENOTEMPTY && errno != EEXIST) return host_path_errno_result(errno, true);
        // Left-overs of interrupted rewrites do not keep a folder alive.
        const int sub = openat(resolved.parent, resolved.leaf(),
                               O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0) return MirtHalVolumeResultDenied;
        const std::vector<std::string> names = host_volume_list_names(sub);
        const bool only_temp = only_temporary_files(names);
        if (only_temp) {
            // The temporary files are removed without accounting. If any other entry is present,
            // nothing is removed and the call gives Denied.
            for (const std::string& n : names) unlinkat(sub, n.c_str(), 0);
        }
        close(sub);
        if (!only_temp || unlinkat(resolved.parent, resolved.leaf(), AT_REMOVEDIR) != 0) {
            return MirtHalVolumeResultDenied;
        }
    }
    // A folder counts one cluster, as in measure and mkdir.
    host_volume_account(vol, HOST_VOLUME_CLUSTER, 0);
    return MirtHalVolumeResultOk;
}

MirtHalVolumeResult board_volume_mkdir(HostVolume* vol, const char* path) {
    HostResolved resolved;
    if (!host_volume_resolve_entry(vol, path, &resolved)) return resolved.result;
    struct stat st;
    const MirtHalVolumeResult existing = host_volume_stat_leaf(resolved, &st);
    // Any existing entry, file or folder, gives Exist; only a missing one goes on.
    if (existing == MirtHalVolumeResultOk) return MirtHalVolumeResultExist;
    if (existing != MirtHalVolumeResultNoFile) return existing;
    // A new folder needs one whole free cluster, and growth_room with size 0 is the free clusters
    // alone. With C per cluster and C - 1 bytes left, room is 0 and the folder is refused.
    if (vol->size_limit && host_volume_growth_room(vol, 0) < HOST_VOLUME_CLUSTER) {
        return MirtHalVolumeResultDenied;
    }
    if (mkdirat(resolved.parent, resolved.leaf(), 0755) != 0) {
        return host_path_errno_result(errno, false);
    }
    host_volume_account(vol, 0, HOST_VOLUME_CLUSTER);
    return MirtHalVolumeResultOk;
}
