/*
 * Serves a storage volume out of a host folder through the FS_Api table, behaving like a FAT
 * volume. Paths are parsed and resolved under an open root descriptor, entries that such a volume
 * could not hold are hidden or refused, and space is counted in 4 KiB clusters against an optional
 * size limit. Configuration slots fill each HostVolume when it is allocated. Mount opens the root,
 * labels a fresh folder and measures usage, and later writes, seeks, truncates, mkdir and remove
 * keep that figure current. Files opened with create-always are written to a temporary file beside
 * the target and renamed over it at close.
 */
#include "applications/services/storage/host_volume.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "applications/services/storage/host_path.h"
#include "board/board.h"
#include "board/factory.h"
#include "mirt/core/check.h"
#include "mirt/core/log.h"
#include "mirt/core/memmgr.h"

#define TAG "StorageHost"

namespace {

// Unit of the space accounting: each file is charged in whole clusters and each folder as one
// cluster.
constexpr uint64_t kCluster = 4096;
// Sector size reported by info, which derives its kilobyte counts and its cluster size from it.
constexpr uint64_t kSector = 512;
// Limit of the backup volume when its configuration slot is unset: 256 MiB.
constexpr uint64_t kBackupDefaultLimit = 256ull << 20;
// Both names start with HOST_VOLUME_RESERVED_PREFIX, so dir_read hides them, and measure and
// common_remove pick out the temporary files by kTempPrefix.
constexpr const char* kLabelFile = HOST_VOLUME_RESERVED_PREFIX "label";
constexpr const char* kTempPrefix = HOST_VOLUME_RESERVED_PREFIX "tmp.";

// Settings for one volume type, filled by storage_host_volume_configure; when a slot is unset,
// allocation falls back to the board's data folder.
struct ConfigSlot {
    bool set = false;
    std::string dir;
    uint64_t size_limit = 0;
    bool factory_seed = false;
};
// Indexed by StorageType and read by storage_host_volume_alloc and storage_host_medium_init, so a
// change reaches only volumes allocated afterwards.
ConfigSlot g_config[ST_MAX];

// Per-volume state behind StorageData::data. A size_limit of 0 means no limit, and a root_fd of -1
// means unmounted, which the path-based operations report as not ready.
struct HostVolume {
    StorageType type;
    // The prefix "N:/" built from the type at allocation and stripped by inner_path.
    char prefix[4];
    std::string dir;
    uint64_t size_limit;
    bool factory_seed;
    int root_fd;
    uint64_t used;  // bytes in whole clusters
};

// Zero-filled from the firmware heap; no constructors.
struct HostFile {
    // Stays -1 when the open fails; live() treats -1 as a dead handle.
    int fd;
    int parent_fd;  // atomic rewrite: the folder of the target
    // FS_AccessMode bits, checked by read, write and truncate. A non-atomic open uses O_RDONLY
    // when FSAM_WRITE is absent.
    uint8_t access;
    // Set only for FSOM_CREATE_ALWAYS. fd is then the temporary file, which close renames over
    // leaf.
    bool atomic;
    bool incomplete;    // a write fell short: the rewrite is dropped at close
    uint64_t replaced;  // clusters of the target that the rewrite replaces, in bytes
    uint64_t position;  // the descriptor's offset, kept here: nobody else moves it
    // The target name inside parent_fd and the temporary name from temp_name; only an atomic
    // rewrite uses them.
    char leaf[256];
    char temp[32];
};

struct HostDir {
    DIR* dir;
};

HostVolume* volume(StorageData* storage) {
    return static_cast<HostVolume*>(storage->data);
}

// Rounds up to whole clusters: 0 gives 0, 1 gives 4096 and 4097 gives 8192.
uint64_t clusters(uint64_t size) {
    return (size + kCluster - 1) / kCluster * kCluster;
}

// Closes a descriptor on scope exit.
struct Fd {
    int fd = -1;
    explicit Fd(int value) : fd(value) {}
    ~Fd() {
        if (fd >= 0) close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

// Stores the raw result and its FS_Error in the handle and returns the raw result, so callers can
// compare it with VolumeResultOk in one expression.
VolumeResult record(File* file, VolumeResult result) {
    file->internal_error_id = result;
    file->error_id = storage_volume_result_to_error(result);
    return result;
}

// The path inside the volume: after the volume's prefix ("1:/").
const char* inner_path(HostVolume* vol, const char* path) {
    const size_t length = strlen(vol->prefix);
    // A path without the prefix is taken as already relative to the volume.
    if (strncmp(path, vol->prefix, length) == 0) return path + length;
    return path;
}

// Holds a parsed path and its opened parent folder. The destructor closes the parent unless
// ownership was moved out by setting parent to -1.
struct Resolved {
    HostPath path;
    int parent = -1;
    VolumeResult result = VolumeResultOk;
    ~Resolved() {
        if (parent >= 0) close(parent);
    }
    // Valid only when names is non-empty, which resolve_entry makes sure of.
    const char* leaf() const { return path.names.back().c_str(); }
};

// Parses and opens the parent folder of a path that must name an entry (not the root).
bool resolve_entry(HostVolume* vol, const char* path, Resolved* out) {
    // An unmounted volume answers not ready before any parsing happens.
    if (vol->root_fd < 0) {
        out->result = VolumeResultNotReady;
        return false;
    }
    out->result = host_path_parse(inner_path(vol, path), &out->path);
    if (out->result != VolumeResultOk) return false;
    // No names means the root itself, which cannot be opened, created or removed as an entry.
    if (out->path.names.empty()) {
        out->result = VolumeResultInvalidName;
        return false;
    }
    out->parent = host_path_open_parent(vol->root_fd, out->path, &out->result);
    return out->parent >= 0;
}

// fstatat of the last name without following it. VolumeResultNoFile when absent.
VolumeResult stat_leaf(const Resolved& resolved, struct stat* st) {
    if (fstatat(resolved.parent, resolved.leaf(), st, AT_SYMLINK_NOFOLLOW) != 0) {
        return host_path_errno_result(errno, true);
    }
    // Links, devices, sockets and pipes are refused as access denied, so no entry leads outside
    // the folder.
    if (S_ISLNK(st->st_mode)) return VolumeResultDenied;
    if (!S_ISREG(st->st_mode) && !S_ISDIR(st->st_mode)) return VolumeResultDenied;
    // A FAT volume has no hard links; a linked file may lead out of the folder.
    if (S_ISREG(st->st_mode) && st->st_nlink > 1) return VolumeResultDenied;
    return VolumeResultOk;
}

bool reserved_name(const char* name) {
    return strncmp(name, HOST_VOLUME_RESERVED_PREFIX, strlen(HOST_VOLUME_RESERVED_PREFIX)) == 0;
}

std::vector<std::string> list_names(int dir_fd) {
    std::vector<std::string> names;
    // A fresh descriptor is opened because fdopendir takes ownership of it and closedir closes it;
    // this leaves the caller's dir_fd open. Any failure yields an empty list.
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

// Removes everything inside `dir_fd`, never following a link.
bool wipe(int dir_fd) {
    bool ok = true;
    // A failure is recorded and the sweep goes on, so as much as possible is removed. The
    // no-follow stat sees a link as a non-folder, so the link itself is unlinked. The label goes
    // too.
    for (const std::string& name : list_names(dir_fd)) {
        struct stat st;
        if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            const int sub =
                openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0) {
                ok = false;
                continue;
            }
            // The contents go first because unlinkat with AT_REMOVEDIR fails on a folder that is
            // not empty.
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
    uint64_t used = 0;
    for (const std::string& name : list_names(dir_fd)) {
        // Temporary files are deleted and not counted, at every depth of the tree.
        if (name.rfind(kTempPrefix, 0) == 0) {
            unlinkat(dir_fd, name.c_str(), 0);
            continue;
        }
        struct stat st;
        if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            const int sub =
                openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0) continue;
            // A folder costs one cluster plus its contents, and entries that are neither folders
            // nor regular files cost nothing. Example: a folder holding a 5000-byte file counts
            // 4096 + 8192 = 12288.
            used += kCluster + measure(sub);
            close(sub);
        } else if (S_ISREG(st.st_mode)) {
            used += clusters((uint64_t)st.st_size);
        }
    }
    return used;
}

// Reads at most 33 bytes. It returns false when the file is missing or unreadable, and mount then
// treats the folder as a fresh medium.
bool read_label(int root_fd, std::string* label) {
    const int fd = openat(root_fd, kLabelFile, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    char buffer[34] = {};
    const ssize_t n = read(fd, buffer, sizeof(buffer) - 1);
    close(fd);
    if (n < 0) return false;
    label->assign(buffer, (size_t)n);
    return true;
}

// Truncates the label file, writes the label and fsyncs it; a failed open, a short write or a
// failed sync gives false.
bool write_label(int root_fd, const char* label) {
    const int fd =
        openat(root_fd, kLabelFile, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const size_t length = strlen(label);
    const bool ok = write(fd, label, length) == (ssize_t)length && fsync(fd) == 0;
    close(fd);
    return ok;
}

// With a limit, total is the limit and free is what remains of it, capped by the host's real free
// space; without a limit both come from the host file system. Both are rounded down to whole
// clusters, so a limit of 10000 bytes reports 8192.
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
    *total = *total / kCluster * kCluster;
    *free_bytes = *free_bytes / kCluster * kCluster;
}

// Bytes a file may grow to from `size` under the volume's limit.
uint64_t growth_room(HostVolume* vol, uint64_t size) {
    // UINT64_MAX means unlimited. Otherwise the file keeps its current clusters and may add every
    // whole free cluster: a size of 1000 with 8192 bytes left gives 4096 + 8192 = 12288.
    if (!vol->size_limit) return UINT64_MAX;
    const uint64_t left = vol->size_limit > vol->used ? vol->size_limit - vol->used : 0;
    return clusters(size) + left / kCluster * kCluster;
}

// Replaces the charge for old_size with one for new_size and clamps at 0 instead of wrapping.
// Example: growing from 1000 to 5000 bytes adds 8192 and drops 4096.
void account(HostVolume* vol, uint64_t old_size, uint64_t new_size) {
    vol->used += clusters(new_size);
    const uint64_t drop = clusters(old_size);
    vol->used = vol->used > drop ? vol->used - drop : 0;
}

// Gives 0 when fstat fails, so size-based checks then see an empty file.
uint64_t fd_size(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return 0;
    return (uint64_t)st.st_size;
}

// The name depends only on the leaf, so rewrites of the same leaf in one folder reuse one
// temporary name, and O_TRUNC at open clears any leftover.
void temp_name(const char* leaf, char* out, size_t size) {
    uint32_t hash = 2166136261u;
    for (const char* p = leaf; *p; p++) hash = (hash ^ (uint8_t)*p) * 16777619u;
    snprintf(out, size, "%s%08x", kTempPrefix, hash);
}

// ---- Files ----

VolumeResult open_file(HostVolume* vol, HostFile* hf, const char* path, FS_AccessMode access,
                       FS_OpenMode mode) {
    // Returns the VolumeResult for file_open to record. A missing leaf is allowed at this point,
    // because the mode decides whether to create it.
    Resolved resolved;
    if (!resolve_entry(vol, path, &resolved)) return resolved.result;
    struct stat st;
    VolumeResult result = stat_leaf(resolved, &st);
    const bool exists = result == VolumeResultOk;
    if (!exists && result != VolumeResultNoFile) return result;

    // The modes are bit flags and may be combined; FSOM_OPEN_APPEND counts as open-always.
    const bool create_new = mode & FSOM_CREATE_NEW;
    const bool create_always = mode & FSOM_CREATE_ALWAYS;
    const bool always = mode & (FSOM_OPEN_ALWAYS | FSOM_OPEN_APPEND);
    const bool creating = create_new || create_always || always;
    // A folder cannot be opened as a file: creating modes get denied, and the others report no
    // file.
    if (exists && S_ISDIR(st.st_mode)) return creating ? VolumeResultDenied : VolumeResultNoFile;
    if (exists && create_new) return VolumeResultExist;
    if (!exists && !creating) return VolumeResultNoFile;

    hf->access = access;
    // Create-always never touches the target. Writes go to a temporary file in the same folder, so
    // renameat at close replaces the target in one step, and a failed rewrite leaves the old file
    // as it was.
    if (create_always) {
        temp_name(resolved.leaf(), hf->temp, sizeof(hf->temp));
        const int fd = openat(resolved.parent, hf->temp,
                              O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) return host_path_errno_result(errno, true);
        hf->fd = fd;
        hf->atomic = true;
        hf->parent_fd = resolved.parent;
        // The parent descriptor moves into the handle for the rename at close; clearing it here
        // stops Resolved's destructor from closing it.
        resolved.parent = -1;
        snprintf(hf->leaf, sizeof(hf->leaf), "%s", resolved.leaf());
        // The target's current clusters stay charged until the rename succeeds; file_close then
        // releases this amount.
        hf->replaced = exists ? clusters((uint64_t)st.st_size) : 0;
        return VolumeResultOk;
    }
    // On creation, O_EXCL makes the open fail, rather than open an existing file, if one appeared
    // after the stat.
    int flags = ((access & FSAM_WRITE) ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_CLOEXEC;
    if (!exists) flags |= O_CREAT | O_EXCL;
    const int fd = openat(resolved.parent, resolved.leaf(), flags, 0644);
    if (fd < 0) return host_path_errno_result(errno, true);
    hf->fd = fd;
    // Append only sets the starting position. Every other mode starts at 0 from the zeroed
    // allocation.
    if (mode & FSOM_OPEN_APPEND) {
        const off_t end = lseek(fd, 0, SEEK_END);
        hf->position = end < 0 ? 0 : (uint64_t)end;
    }
    return VolumeResultOk;
}

bool file_open(StorageData* storage, File* file, void** file_data, const char* path,
               FS_AccessMode access_mode, FS_OpenMode open_mode) {
    // The handle is stored in *file_data even when the open fails. Its fd is then -1, so live()
    // rejects it and file_close frees it.
    HostFile* hf = mirt_new_zeroed<HostFile>();
    hf->fd = -1;
    hf->parent_fd = -1;
    *file_data = hf;
    return record(file, open_file(volume(storage), hf, path, access_mode, open_mode)) ==
           VolumeResultOk;
}

bool file_close(StorageData* storage, File* file, void* file_data) {
    HostFile* hf = static_cast<HostFile*>(file_data);
    VolumeResult result = VolumeResultOk;
    // Without a handle nothing is freed, and the close reports an invalid object.
    if (!hf) return record(file, VolumeResultInvalidObject) == VolumeResultOk;
    if (hf->fd >= 0 && hf->atomic) {
        HostVolume* vol = volume(storage);
        // Each failed commit deletes the temporary file and drops its charge, so the target stays
        // as it was.
        if (hf->incomplete) {
            // The previous file stays rather than a torn one.
            result = VolumeResultDenied;
            unlinkat(hf->parent_fd, hf->temp, 0);
            account(vol, fd_size(hf->fd), 0);
        } else if (fsync(hf->fd) != 0) {
            result = VolumeResultDiskErr;
            unlinkat(hf->parent_fd, hf->temp, 0);
            account(vol, fd_size(hf->fd), 0);
        } else if (renameat(hf->parent_fd, hf->temp, hf->parent_fd, hf->leaf) != 0) {
            result = host_path_errno_result(errno, true);
            unlinkat(hf->parent_fd, hf->temp, 0);
            account(vol, fd_size(hf->fd), 0);
        } else {
            // The rename succeeded: the target's old clusters are released, because the temporary
            // file was charged as it grew. The folder is synced so that the rename itself reaches
            // the disk.
            vol->used = vol->used > hf->replaced ? vol->used - hf->replaced : 0;
            const int dir = openat(hf->parent_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (dir >= 0) {
                fsync(dir);
                close(dir);
            }
        }
    }
    // A non-atomic file is only closed here, since each write already kept its charge current.
    if (hf->fd >= 0) close(hf->fd);
    if (hf->parent_fd >= 0) close(hf->parent_fd);
    mirt_free(hf);
    return record(file, result) == VolumeResultOk;
}

// Rejects a missing handle or one whose open failed, and records an invalid object.
HostFile* live(File* file, void* file_data) {
    HostFile* hf = static_cast<HostFile*>(file_data);
    if (!hf || hf->fd < 0) {
        record(file, VolumeResultInvalidObject);
        return nullptr;
    }
    return hf;
}

// The count is a uint16_t, so one call moves at most 65535 bytes.
uint16_t file_read(StorageData*, File* file, void* file_data, void* buff, uint16_t bytes) {
    HostFile* hf = live(file, file_data);
    if (!hf) return 0;
    if (!(hf->access & FSAM_READ)) {
        record(file, VolumeResultDenied);
        return 0;
    }
    size_t done = 0;
    VolumeResult result = VolumeResultOk;
    // Reads repeat until the request is filled, end of file gives n == 0, or an error occurs;
    // EINTR is retried. Bytes read before an error still advance position and are returned.
    while (done < bytes) {
        const ssize_t n = read(hf->fd, static_cast<uint8_t*>(buff) + done, bytes - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            result = VolumeResultDiskErr;
            break;
        }
        if (n == 0) break;
        done += (size_t)n;
    }
    hf->position += done;
    record(file, result);
    return (uint16_t)done;
}

uint16_t file_write(StorageData* storage, File* file, void* file_data, const void* buff,
                    uint16_t bytes) {
    HostFile* hf = live(file, file_data);
    if (!hf) return 0;
    if (!(hf->access & FSAM_WRITE)) {
        record(file, VolumeResultDenied);
        return 0;
    }
    HostVolume* vol = volume(storage);
    const uint64_t size = fd_size(hf->fd);
    const uint64_t position = hf->position;
    // A full volume takes what fits and reports a short write, as a FAT volume does.
    const uint64_t room = growth_room(vol, size);
    // Example: with 8192 bytes left, a 1000-byte file at position 1000 and a request of 65535
    // bytes, room is 12288, so only 11288 bytes are written.
    uint64_t allowed = bytes;
    if (room != UINT64_MAX)
        allowed = position >= room ? 0 : std::min<uint64_t>(bytes, room - position);
    size_t done = 0;
    VolumeResult result = VolumeResultOk;
    while (done < allowed) {
        const ssize_t n =
            write(hf->fd, static_cast<const uint8_t*>(buff) + done, (size_t)allowed - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Running out of host space is a short write without an error; any other failure is a
            // disk error.
            if (errno != ENOSPC && errno != EDQUOT) result = VolumeResultDiskErr;
            break;
        }
        if (n == 0) break;
        done += (size_t)n;
    }
    hf->position += done;
    // Only growth past the old end is charged; overwriting inside the file leaves the charge
    // unchanged.
    account(vol, size, std::max(size, hf->position));
    // Any shortfall, with or without an error, marks the handle, and an atomic rewrite is then
    // discarded at close; other files ignore the flag.
    if (done < bytes) hf->incomplete = true;
    record(file, result);
    return (uint16_t)done;
}

bool file_seek(StorageData* storage, File* file, void* file_data, uint64_t offset) {
    HostFile* hf = live(file, file_data);
    if (!hf) return false;
    HostVolume* vol = volume(storage);
    const uint64_t size = fd_size(hf->fd);
    VolumeResult result = VolumeResultOk;
    // For an offset past the end, a read-only handle stops at the end (a size of 1000 and an
    // offset of 5000 give 1000). A writable handle grows the file with ftruncate, capped at
    // growth_room.
    if (offset > size) {
        if (hf->access & FSAM_WRITE) {
            // Seeking past the end of a writable file extends it, within the free space.
            offset = std::min(offset, growth_room(vol, size));
            if (ftruncate(hf->fd, (off_t)offset) != 0) {
                offset = size;
                // If the host cannot grow the file, the position stays at the old end; running out
                // of space is not reported as an error.
                if (errno != ENOSPC && errno != EFBIG) result = VolumeResultDiskErr;
            }
            // Charges whatever size the file actually has after the attempt.
            account(vol, size, fd_size(hf->fd));
        } else {
            offset = size;
        }
    }
    if (lseek(hf->fd, (off_t)offset, SEEK_SET) < 0) {
        result = VolumeResultIntErr;
    } else {
        hf->position = offset;
    }
    return record(file, result) == VolumeResultOk;
}

// Returns the tracked position rather than asking the descriptor.
uint64_t file_tell(StorageData*, File* file, void* file_data) {
    HostFile* hf = live(file, file_data);
    if (!hf) return 0;
    record(file, VolumeResultOk);
    return hf->position;
}

bool file_truncate(StorageData* storage, File* file, void* file_data) {
    HostFile* hf = live(file, file_data);
    if (!hf) return false;
    if (!(hf->access & FSAM_WRITE)) return record(file, VolumeResultDenied) == VolumeResultOk;
    const uint64_t size = fd_size(hf->fd);
    const uint64_t position = hf->position;
    VolumeResult result = VolumeResultOk;
    // Cuts the file at the current position. At or past the end nothing changes, and the call
    // succeeds.
    if (position < size) {
        if (ftruncate(hf->fd, (off_t)position) != 0) result = VolumeResultDiskErr;
        account(volume(storage), size, fd_size(hf->fd));
    }
    return record(file, result) == VolumeResultOk;
}

uint64_t file_size(StorageData*, File* file, void* file_data) {
    HostFile* hf = live(file, file_data);
    if (!hf) return 0;
    record(file, VolumeResultOk);
    return fd_size(hf->fd);
}

bool file_sync(StorageData*, File* file, void* file_data) {
    HostFile* hf = live(file, file_data);
    if (!hf) return false;
    return record(file, fsync(hf->fd) == 0 ? VolumeResultOk : VolumeResultDiskErr) ==
           VolumeResultOk;
}

// A dead handle counts as end of file.
bool file_eof(StorageData*, File* file, void* file_data) {
    HostFile* hf = live(file, file_data);
    if (!hf) return true;
    record(file, VolumeResultOk);
    return hf->position >= fd_size(hf->fd);
}

// ---- Directories ----

VolumeResult open_dir(HostVolume* vol, HostDir* hd, const char* path) {
    if (vol->root_fd < 0) return VolumeResultNotReady;
    HostPath parsed;
    VolumeResult result = host_path_parse(inner_path(vol, path), &parsed);
    if (result != VolumeResultOk) return result;
    int fd = -1;
    // Unlike resolve_entry, this accepts the root: no names opens the root folder itself.
    if (parsed.names.empty()) {
        fd = openat(vol->root_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return host_path_errno_result(errno, false);
    } else {
        Resolved resolved;
        resolved.path = parsed;
        resolved.parent = host_path_open_parent(vol->root_fd, resolved.path, &resolved.result);
        if (resolved.parent < 0) return resolved.result;
        struct stat st;
        result = stat_leaf(resolved, &st);
        // A missing target or one that is not a folder is reported as no path.
        if (result == VolumeResultNoFile) return VolumeResultNoPath;
        if (result != VolumeResultOk) return result;
        if (!S_ISDIR(st.st_mode)) return VolumeResultNoPath;
        fd = openat(resolved.parent, resolved.leaf(),
                    O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return host_path_errno_result(errno, false);
    }
    // On success, fdopendir owns fd and dir_close releases it through closedir; on failure, fd has
    // to be closed here.
    hd->dir = fdopendir(fd);
    if (!hd->dir) {
        close(fd);
        return VolumeResultIntErr;
    }
    return VolumeResultOk;
}

bool dir_open(StorageData* storage, File* file, void** dir_data, const char* path) {
    // As with files, the HostDir is handed out even when opening fails; dir_read and dir_rewind
    // then find dir null.
    HostDir* hd = mirt_new_zeroed<HostDir>();
    *dir_data = hd;
    return record(file, open_dir(volume(storage), hd, path)) == VolumeResultOk;
}

bool dir_close(StorageData*, File* file, void* dir_data) {
    HostDir* hd = static_cast<HostDir*>(dir_data);
    if (!hd) return record(file, VolumeResultInvalidObject) == VolumeResultOk;
    if (hd->dir) closedir(hd->dir);
    mirt_free(hd);
    return record(file, VolumeResultOk) == VolumeResultOk;
}

bool dir_read(StorageData*, File* file, void* dir_data, FileInfo* fileinfo, char* name,
              uint16_t name_length) {
    HostDir* hd = static_cast<HostDir*>(dir_data);
    if (!hd || !hd->dir) return record(file, VolumeResultInvalidObject) == VolumeResultOk;
    // Skips hidden entries until one qualifies. Reaching the end records no file and returns
    // false, which marks the end of the listing.
    while (dirent* entry = readdir(hd->dir)) {
        const char* entry_name = entry->d_name;
        if (strcmp(entry_name, ".") == 0 || strcmp(entry_name, "..") == 0) continue;
        if (reserved_name(entry_name)) continue;
        // Only what a FAT volume could hold is listed: files and folders with valid names.
        HostPath check;
        // An entry is hidden when the parser rejects, splits or alters its name, or when it is
        // neither a regular file nor a folder; links are hidden too, because the stat does not
        // follow them.
        if (host_path_parse(entry_name, &check) != VolumeResultOk || check.names.size() != 1 ||
            check.names[0] != entry_name) {
            continue;
        }
        struct stat st;
        if (fstatat(dirfd(hd->dir), entry_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) continue;
        if (fileinfo) {
            fileinfo->flags = S_ISDIR(st.st_mode) ? FSF_DIRECTORY : 0;
            // Folders report a size of 0.
            fileinfo->size = S_ISDIR(st.st_mode) ? 0 : (uint64_t)st.st_size;
        }
        // The name is cut to fit name_length, including its terminator.
        if (name && name_length) snprintf(name, name_length, "%s", entry_name);
        return record(file, VolumeResultOk) == VolumeResultOk;
    }
    return record(file, VolumeResultNoFile) == VolumeResultOk;
}

bool dir_rewind(StorageData*, File* file, void* dir_data) {
    HostDir* hd = static_cast<HostDir*>(dir_data);
    if (!hd || !hd->dir) return record(file, VolumeResultInvalidObject) == VolumeResultOk;
    rewinddir(hd->dir);
    return record(file, VolumeResultOk) == VolumeResultOk;
}

// ---- Common ----

FS_Error common_stat(StorageData* storage, const char* path, FileInfo* fileinfo) {
    HostVolume* vol = volume(storage);
    if (vol->root_fd < 0) return FSE_NOT_READY;
    HostPath parsed;
    VolumeResult result = host_path_parse(inner_path(vol, path), &parsed);
    if (result != VolumeResultOk) return storage_volume_result_to_error(result);
    if (parsed.names.empty()) {
        // The root is reported as a folder of size 0.
        if (fileinfo) *fileinfo = {FSF_DIRECTORY, 0};
        return FSE_OK;
    }
    Resolved resolved;
    resolved.path = parsed;
    // The root is allowed here, so the parent is opened directly instead of through resolve_entry.
    resolved.parent = host_path_open_parent(vol->root_fd, resolved.path, &resolved.result);
    if (resolved.parent < 0) return storage_volume_result_to_error(resolved.result);
    struct stat st;
    result = stat_leaf(resolved, &st);
    if (result != VolumeResultOk) return storage_volume_result_to_error(result);
    if (fileinfo) {
        fileinfo->flags = S_ISDIR(st.st_mode) ? FSF_DIRECTORY : 0;
        fileinfo->size = S_ISDIR(st.st_mode) ? 0 : (uint64_t)st.st_size;
    }
    return FSE_OK;
}

FS_Error common_remove(StorageData* storage, const char* path) {
    HostVolume* vol = volume(storage);
    Resolved resolved;
    if (!resolve_entry(vol, path, &resolved))
        return storage_volume_result_to_error(resolved.result);
    struct stat st;
    VolumeResult result = stat_leaf(resolved, &st);
    if (result != VolumeResultOk) return storage_volume_result_to_error(result);
    // A folder is removed plainly first. If it is not empty, it is removed only when everything in
    // it is a temporary file, and those are deleted beforehand.
    if (S_ISDIR(st.st_mode)) {
        if (unlinkat(resolved.parent, resolved.leaf(), AT_REMOVEDIR) != 0) {
            if (errno != ENOTEMPTY && errno != EEXIST) {
                return storage_volume_result_to_error(host_path_errno_result(errno, true));
            }
            // Left-overs of interrupted rewrites do not keep a folder alive.
            const int sub = openat(resolved.parent, resolved.leaf(),
                                   O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0) return FSE_DENIED;
            const std::vector<std::string> names = list_names(sub);
            const bool only_temp =
                std::all_of(names.begin(), names.end(),
                            [](const std::string& n) { return n.rfind(kTempPrefix, 0) == 0; });
            if (only_temp) {
                for (const std::string& n : names) unlinkat(sub, n.c_str(), 0);
            }
            close(sub);
            if (!only_temp || unlinkat(resolved.parent, resolved.leaf(), AT_REMOVEDIR) != 0) {
                return FSE_DENIED;
            }
        }
        // A folder is charged one cluster, and account(kCluster, 0) releases exactly that.
        account(vol, kCluster, 0);
        return FSE_OK;
    }
    if (unlinkat(resolved.parent, resolved.leaf(), 0) != 0) {
        return storage_volume_result_to_error(host_path_errno_result(errno, true));
    }
    // Releases the clusters for the size the stat saw before the unlink.
    account(vol, (uint64_t)st.st_size, 0);
    return FSE_OK;
}

FS_Error common_mkdir(StorageData* storage, const char* path) {
    HostVolume* vol = volume(storage);
    Resolved resolved;
    if (!resolve_entry(vol, path, &resolved))
        return storage_volume_result_to_error(resolved.result);
    struct stat st;
    const VolumeResult existing = stat_leaf(resolved, &st);
    if (existing == VolumeResultOk) return FSE_EXIST;
    if (existing != VolumeResultNoFile) return storage_volume_result_to_error(existing);
    // Under a limit, a new folder needs one free cluster; growth_room(vol, 0) is the whole free
    // clusters left.
    if (vol->size_limit && growth_room(vol, 0) < kCluster) return FSE_DENIED;
    if (mkdirat(resolved.parent, resolved.leaf(), 0755) != 0) {
        return storage_volume_result_to_error(host_path_errno_result(errno, false));
    }
    account(vol, 0, kCluster);
    return FSE_OK;
}

// The path is ignored; the whole volume is reported.
FS_Error common_fs_info(StorageData* storage, const char*, uint64_t* total_space,
                        uint64_t* free_space) {
    HostVolume* vol = volume(storage);
    if (vol->root_fd < 0) return FSE_NOT_READY;
    uint64_t total = 0;
    uint64_t free_bytes = 0;
    space(vol, &total, &free_bytes);
    if (total_space) *total_space = total;
    if (free_space) *free_space = free_bytes;
    return FSE_OK;
}

// Paths compare equal regardless of case, as names on a FAT volume do.
bool equivalent_path(const char* path1, const char* path2) {
    return strcasecmp(path1, path2) == 0;
}

// ---- Volume ----

FS_Error mount(StorageData* storage) {
    HostVolume* vol = volume(storage);
    // Mounting a volume that is already mounted does nothing.
    if (vol->root_fd >= 0) return FSE_OK;
    const int fd = open(vol->dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return FSE_NOT_EXIST;
    std::string label;
    // The label file marks a folder that is already set up as a volume. A folder without it is
    // seeded when configured to be, then labelled; if labelling fails, the volume stays unmounted.
    if (!read_label(fd, &label)) {
        // A medium that never saw the volume layer: as it leaves the factory.
        if (vol->factory_seed) board_factory_seed_assets(vol->dir);
        if (!write_label(fd, STORAGE_VOLUME_LABEL)) {
            close(fd);
            return FSE_DENIED;
        }
    }
    vol->root_fd = fd;
    // Usage is measured from scratch at each mount, and the measurement also deletes leftover
    // temporary files.
    vol->used = measure(fd);
    return FSE_OK;
}

FS_Error unmount(StorageData* storage) {
    HostVolume* vol = volume(storage);
    // Only the root descriptor is closed; usage keeps its last count.
    if (vol->root_fd >= 0) close(vol->root_fd);
    vol->root_fd = -1;
    return FSE_OK;
}

// The status follows the steps: not accessible while wiping, no file system after the wipe, not
// mounted once labelled, and OK only when the final mount succeeds.
FS_Error format(StorageData* storage) {
    HostVolume* vol = volume(storage);
    storage->status = StorageStatusNotAccessible;
    unmount(storage);
    const int fd = open(vol->dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return FSE_NOT_READY;
    // The wipe removes the label too, so a new one is written before mounting; otherwise mount
    // would seed the folder again.
    const bool wiped = wipe(fd);
    storage->status = StorageStatusNoFS;
    if (!wiped) {
        close(fd);
        return FSE_INTERNAL;
    }
    const bool labelled = write_label(fd, STORAGE_VOLUME_LABEL);
    close(fd);
    if (!labelled) return FSE_INTERNAL;
    storage->status = StorageStatusNotMounted;
    const FS_Error error = mount(storage);
    if (error == FSE_OK) storage->status = StorageStatusOK;
    return error;
}

// The identity fields are fixed except the serial, which is hashed from the folder path so that
// one folder keeps the same serial. They are filled even when the volume is unmounted, before not
// ready is returned.
FS_Error info(StorageData* storage, SDInfo* out) {
    HostVolume* vol = volume(storage);
    // The medium's identity: a simulated eMMC part whose serial follows from its folder.
    out->manufacturer_id = 0x15;
    memcpy(out->oem_id, "DV", 3);
    memcpy(out->product_name, "SIMMC", 6);
    out->product_revision_major = 1;
    out->product_revision_minor = 0;
    uint32_t serial = 2166136261u;
    for (char c : vol->dir) serial = (serial ^ (uint8_t)c) * 16777619u;
    out->product_serial_number = serial;
    out->manufacturing_month = 6;
    out->manufacturing_year = 2025;
    if (vol->root_fd < 0) return FSE_NOT_READY;
    uint64_t total = 0;
    uint64_t free_bytes = 0;
    space(vol, &total, &free_bytes);
    const uint64_t total_sectors = total / kSector;
    out->fs_type = FST_EXFAT;
    // Kilobytes from sectors as sectors / 1024 * 512: 1 GiB is 2097152 sectors and gives 1048576
    // KB. Both counts are capped at UINT32_MAX.
    out->kb_total = (uint32_t)std::min<uint64_t>(total_sectors / 1024 * 512, UINT32_MAX);
    out->kb_free = (uint32_t)std::min<uint64_t>(free_bytes / kSector / 1024 * 512, UINT32_MAX);
    // The cluster size is given in sectors: 4096 / 512 = 8.
    out->cluster_size = (uint16_t)(kCluster / kSector);
    out->sector_size = (uint16_t)kSector;
    std::string label;
    // A missing label leaves the label empty.
    read_label(vol->root_fd, &label);
    snprintf(out->label, sizeof(out->label), "%s", label.c_str());
    return FSE_OK;
}

const char* prefix(StorageData* storage) {
    return volume(storage)->prefix;
}

// Positional initialisation, so the functions must stay in the order of FS_Api's members.
const FS_Api kHostVolumeApi = {
    file_open,       file_close, file_read,   file_write,    file_seek,    file_tell,
    file_truncate,   file_size,  file_sync,   file_eof,      dir_open,     dir_close,
    dir_read,        dir_rewind, common_stat, common_remove, common_mkdir, common_fs_info,
    equivalent_path, mount,      unmount,     format,        info,         prefix,
};

// Converts megabytes to bytes: "512" gives 536870912. Empty text or any character after the digits
// gives 0, which means no limit.
uint64_t parse_size_mb(const std::string& text) {
    if (text.empty()) return 0;
    char* end = nullptr;
    const unsigned long long value = strtoull(text.c_str(), &end, 10);
    if (*end != '\0') return 0;
    return (uint64_t)value << 20;
}

}  // namespace

// Reaches only volumes allocated afterwards, because storage_host_volume_alloc copies the slot.
void storage_host_volume_configure(StorageType type, const HostVolumeConfig* config) {
    mirt_check(type < ST_MAX && config && config->dir);
    g_config[type].set = true;
    g_config[type].dir = config->dir;
    g_config[type].size_limit = config->size_limit;
    g_config[type].factory_seed = config->factory_seed;
}

// Returns every slot to unset, so later allocations use the board defaults.
void storage_host_volume_reset_configuration() {
    for (ConfigSlot& slot : g_config) slot = ConfigSlot();
}

const FS_Api* storage_host_volume_api() {
    return &kHostVolumeApi;
}

// A set slot wins. Otherwise the backup type gets the bkp folder with the 256 MiB limit and no
// seeding, and every other type gets the ext folder, the board option's limit and factory seeding.
// Value-initialisation zeroes used and every setting not assigned here, and a root_fd of -1 keeps
// the volume unmounted until mount.
void* storage_host_volume_alloc(StorageType type) {
    mirt_check(type < ST_MAX);
    HostVolume* vol = new HostVolume();
    vol->type = type;
    snprintf(vol->prefix, sizeof(vol->prefix), "%d:/", (int)type);
    vol->root_fd = -1;
    if (g_config[type].set) {
        vol->dir = g_config[type].dir;
        vol->size_limit = g_config[type].size_limit;
        vol->factory_seed = g_config[type].factory_seed;
    } else if (type == ST_BKP) {
        vol->dir = board_data_path() + "/bkp";
        vol->size_limit = kBackupDefaultLimit;
    } else {
        vol->dir = board_data_path() + "/ext";
        vol->size_limit = parse_size_mb(board_options().ext_size_mb);
        vol->factory_seed = true;
    }
    return vol;
}

void storage_host_volume_free(void* data) {
    HostVolume* vol = static_cast<HostVolume*>(data);
    if (!vol) return;
    if (vol->root_fd >= 0) close(vol->root_fd);
    delete vol;
}

// Checks that each type's folder, chosen as in storage_host_volume_alloc, exists and is a
// directory; the first one that fails gives false. No folder is created.
bool storage_host_medium_init() {
    for (int type = 0; type < ST_MAX; type++) {
        std::string dir;
        if (g_config[type].set) {
            dir = g_config[type].dir;
        } else {
            dir = board_data_path() + (type == ST_BKP ? "/bkp" : "/ext");
        }
        struct stat st;
        if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    }
    return true;
}

// Each volume is unmounted, marked not ready, wiped and given an empty label; read_label accepts
// an empty label, so the next mount skips factory seeding. Failures are logged and the loop goes
// on, and the last failure is returned.
VolumeResult storage_host_medium_make_partitions(StorageData* storages, size_t count) {
    VolumeResult result = VolumeResultOk;
    for (size_t i = 0; i < count; i++) {
        HostVolume* vol = volume(&storages[i]);
        unmount(&storages[i]);
        storages[i].status = StorageStatusNotReady;
        const int fd = open(vol->dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            MIRT_LOG_E("StorageExt", "f_mkfs \"%d:/\" failed: %d", (int)i,
                       (int)VolumeResultNotReady);
            result = VolumeResultNotReady;
            continue;
        }
        // A new file system has no label.
        if (!wipe(fd) || !write_label(fd, "")) {
            MIRT_LOG_E("StorageExt", "f_mkfs \"%d:/\" failed: %d", (int)i,
                       (int)VolumeResultDiskErr);
            result = VolumeResultDiskErr;
        }
        // Usage is reset even when the wipe or the labelling failed.
        vol->used = 0;
        close(fd);
    }
    return result;
}
