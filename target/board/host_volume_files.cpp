// The card model, file side: open (with atomic whole-file rewrites), read, write within the
// volume's space, seek, truncate, sync, close.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "board/host_volume.h"
#include "board/host_volume_i.h"

// One open file. position is the offset used for room checks and returned by tell.
struct MirtHalVolumeFile {
    int fd;
    int parent_fd;  // atomic rewrite: the folder of the target
    uint8_t access;
    bool atomic;
    bool incomplete;    // a write fell short: the rewrite is dropped at close
    uint64_t replaced;  // clusters of the target that the rewrite replaces, in bytes
    uint64_t position;  // the descriptor's offset, kept here: nobody else moves it
    // The target name for the rename at close; 256 bytes hold a 255-byte name and its terminator.
    char leaf[256];
    // Name of the temporary file, in the same folder as the target.
    char temp[32];
};

namespace {

// The name is the temporary prefix followed by eight hex digits hashed from the leaf. A rewrite of
// the same name in the same folder therefore always uses the same temporary file, truncated at
// open.
void temp_name(const char* leaf, char* out, size_t size) {
    uint32_t hash = 2166136261u;
    for (const char* p = leaf; *p; p++) hash = (hash ^ (uint8_t)*p) * 16777619u;
    snprintf(out, size, "%s%08x", HOST_VOLUME_TEMP_PREFIX, hash);
}

MirtHalVolumeResult open_file(HostVolume* vol, MirtHalVolumeFile* hf, const char* path,
                              uint8_t access, uint8_t mode) {
    HostResolved resolved;
    if (!host_volume_resolve_entry(vol, path, &resolved)) return resolved.result;
    struct stat st;
    const MirtHalVolumeResult result = host_volume_stat_leaf(resolved, &st);
    const bool exists = result == MirtHalVolumeResultOk;
    if (!exists && result != MirtHalVolumeResultNoFile) return result;

    // mode is a bit set; OPEN_APPEND creates a missing file as OPEN_ALWAYS does.
    const bool create_new = mode & MIRT_HAL_VOLUME_CREATE_NEW;
    const bool create_always = mode & MIRT_HAL_VOLUME_CREATE_ALWAYS;
    const bool always = mode & (MIRT_HAL_VOLUME_OPEN_ALWAYS | MIRT_HAL_VOLUME_OPEN_APPEND);
    const bool creating = create_new || create_always || always;
    // A folder cannot be opened as a file: with a creating mode that gives Denied, otherwise
    // NoFile.
    if (exists && S_ISDIR(st.st_mode)) {
        return creating ? MirtHalVolumeResultDenied : MirtHalVolumeResultNoFile;
    }
    if (exists && create_new) return MirtHalVolumeResultExist;
    if (!exists && !creating) return MirtHalVolumeResultNoFile;

    hf->access = access;
    // CREATE_ALWAYS never touches the target at open. It writes to the temporary file, and the
    // target stays as it was until close renames the temporary file over it.
    if (create_always) {
        temp_name(resolved.leaf(), hf->temp, sizeof(hf->temp));
        const int fd = openat(resolved.parent, hf->temp,
                              O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) return host_path_errno_result(errno, true);
        hf->fd = fd;
        hf->atomic = true;
        // The parent descriptor moves to the file, which closes it in release; resolved gives it
        // up by holding -1.
        hf->parent_fd = resolved.parent;
        resolved.parent = -1;
        snprintf(hf->leaf, sizeof(hf->leaf), "%s", resolved.leaf());
        // Kept so that the old file's clusters can be dropped from the count when the rename
        // succeeds.
        hf->replaced = exists ? host_volume_clusters((uint64_t)st.st_size) : 0;
        return MirtHalVolumeResultOk;
    }
    int flags = ((access & MIRT_HAL_VOLUME_WRITE) ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_CLOEXEC;
    // O_EXCL makes the open fail if the file appeared after the stat, instead of opening it.
    if (!exists) flags |= O_CREAT | O_EXCL;
    const int fd = openat(resolved.parent, resolved.leaf(), flags, 0644);
    if (fd < 0) return host_path_errno_result(errno, true);
    hf->fd = fd;
    // Append starts at the end; every other mode starts at 0 from the zeroed struct.
    if (mode & MIRT_HAL_VOLUME_OPEN_APPEND) {
        const off_t end = lseek(fd, 0, SEEK_END);
        hf->position = end < 0 ? 0 : (uint64_t)end;
    }
    return MirtHalVolumeResultOk;
}

void release(MirtHalVolumeFile* hf) {
    // Either descriptor may still be -1 when the open failed partway.
    if (hf->fd >= 0) close(hf->fd);
    if (hf->parent_fd >= 0) close(hf->parent_fd);
    delete hf;
}

// Drops the temporary file of a rewrite that does not replace its target.
void drop_rewrite(HostVolume* vol, MirtHalVolumeFile* hf) {
    // The size is read from the still-open descriptor after the unlink. The temporary file's
    // clusters, counted as it was written, are released.
    unlinkat(hf->parent_fd, hf->temp, 0);
    host_volume_account(vol, host_volume_fd_size(hf->fd), 0);
}

}  // namespace

MirtHalVolumeResult board_volume_file_open(HostVolume* vol, const char* path, uint8_t access,
                                           uint8_t mode, MirtHalVolumeFile** file) {
    // Value-initialisation zeroes every field: atomic and incomplete are false and position is 0.
    // The descriptors are set to -1 so that release after a failed open closes nothing.
    MirtHalVolumeFile* hf = new MirtHalVolumeFile();
    hf->fd = -1;
    hf->parent_fd = -1;
    const MirtHalVolumeResult result = open_file(vol, hf, path, access, mode);
    if (result != MirtHalVolumeResultOk) {
        release(hf);
        return result;
    }
    *file = hf;
    return result;
}

MirtHalVolumeResult board_volume_file_close(HostVolume* vol, MirtHalVolumeFile* hf) {
    MirtHalVolumeResult result = MirtHalVolumeResultOk;
    // Only rewrites do work at close; any other file is just closed, without a sync.
    if (hf->atomic) {
        if (hf->incomplete) {
            // The previous file stays rather than a torn one.
            result = MirtHalVolumeResultDenied;
            drop_rewrite(vol, hf);
        } else if (fsync(hf->fd) != 0) {
            result = MirtHalVolumeResultDiskErr;
            drop_rewrite(vol, hf);
        } else if (renameat(hf->parent_fd, hf->temp, hf->parent_fd, hf->leaf) != 0) {
            result = host_path_errno_result(errno, true);
            drop_rewrite(vol, hf);
        } else {
            // The temporary file's clusters were counted while writing; now the replaced file's
            // clusters go.
            vol->used = vol->used > hf->replaced ? vol->used - hf->replaced : 0;
            // The folder is synced so that the rename itself is kept; a failure here does not
            // change the result.
            const int dir = openat(hf->parent_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (dir >= 0) {
                fsync(dir);
                close(dir);
            }
        }
    }
    release(hf);
    return result;
}

MirtHalVolumeResult board_volume_file_read(MirtHalVolumeFile* hf, void* buffer, size_t size,
                                           size_t* done) {
    *done = 0;
    // Reads until size bytes or the end of the file, retrying after EINTR; a short count with Ok
    // means the end of the file. position advances by what was read, even after an error.
    if (!(hf->access & MIRT_HAL_VOLUME_READ)) return MirtHalVolumeResultDenied;
    MirtHalVolumeResult result = MirtHalVolumeResultOk;
    while (*done < size) {
        const ssize_t n = read(hf->fd, static_cast<uint8_t*>(buffer) + *done, size - *done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            result = MirtHalVolumeResultDiskErr;
            break;
        }
        if (n == 0) break;
        *done += (size_t)n;
    }
    hf->position += *done;
    return result;
}

MirtHalVolumeResult board_volume_file_write(HostVolume* vol, MirtHalVolumeFile* hf,
                                            const void* buffer, size_t size, size_t* done) {
    *done = 0;
    if (!(hf->access & MIRT_HAL_VOLUME_WRITE)) return MirtHalVolumeResultDenied;
    const uint64_t file_size = host_volume_fd_size(hf->fd);
    const uint64_t position = hf->position;
    // A full volume takes what fits and reports a short write, as a FAT volume does.
    const uint64_t room = host_volume_growth_room(vol, file_size);
    uint64_t allowed = size;
    if (room != UINT64_MAX) {
        allowed = position >= room ? 0 : std::min<uint64_t>(size, room - position);
    }
    MirtHalVolumeResult result = MirtHalVolumeResultOk;
    while (*done < allowed) {
        const ssize_t n =
            write(hf->fd, static_cast<const uint8_t*>(buffer) + *done, (size_t)allowed - *done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // A host out of space ends the write short with Ok, as the limit does; other errors
            // give DiskErr.
            if (errno != ENOSPC && errno != EDQUOT) result = MirtHalVolumeResultDiskErr;
            break;
        }
        if (n == 0) break;
        *done += (size_t)n;
    }
    hf->position += *done;
    // Growth is accounted from the old size to the furthest byte written; writing within the file
    // adds nothing.
    host_volume_account(vol, file_size, std::max(file_size, hf->position));
    // Any short write marks the file. Only a rewrite acts on the mark, dropping its temporary file
    // at close.
    if (*done < size) hf->incomplete = true;
    return result;
}

MirtHalVolumeResult board_volume_file_seek(HostVolume* vol, MirtHalVolumeFile* hf,
                                           uint64_t offset) {
    const uint64_t size = host_volume_fd_size(hf->fd);
    MirtHalVolumeResult result = MirtHalVolumeResultOk;
    if (offset > size) {
        // A read-only file is only moved to its end. A writable one is extended, up to
        // growth_room.
        if (hf->access & MIRT_HAL_VOLUME_WRITE) {
            // Seeking past the end of a writable file extends it, within the free space.
            offset = std::min(offset, host_volume_growth_room(vol, size));
            // If the extension fails, the position goes to the old end. Running out of host space
            // or hitting the file size limit is not reported as an error.
            if (ftruncate(hf->fd, (off_t)offset) != 0) {
                offset = size;
                if (errno != ENOSPC && errno != EFBIG) result = MirtHalVolumeResultDiskErr;
            }
            // Accounted from the size actually reached, whatever ftruncate did.
            host_volume_account(vol, size, host_volume_fd_size(hf->fd));
        } else {
            offset = size;
        }
    }
    // On failure the cached position stays as it was.
    if (lseek(hf->fd, (off_t)offset, SEEK_SET) < 0) {
        result = MirtHalVolumeResultIntErr;
    } else {
        hf->position = offset;
    }
    return result;
}

uint64_t board_volume_file_tell(MirtHalVolumeFile* hf) {
    return hf->position;
}

uint64_t board_volume_file_size(MirtHalVolumeFile* hf) {
    return host_volume_fd_size(hf->fd);
}

MirtHalVolumeResult board_volume_file_truncate(HostVolume* vol, MirtHalVolumeFile* hf) {
    if (!(hf->access & MIRT_HAL_VOLUME_WRITE)) return MirtHalVolumeResultDenied;
    const uint64_t size = host_volume_fd_size(hf->fd);
    MirtHalVolumeResult result = MirtHalVolumeResultOk;
    // Cuts the file at the current position; a position at or past the end changes nothing.
    if (hf->position < size) {
        if (ftruncate(hf->fd, (off_t)hf->position) != 0) result = MirtHalVolumeResultDiskErr;
        host_volume_account(vol, size, host_volume_fd_size(hf->fd));
    }
    return result;
}

MirtHalVolumeResult board_volume_file_sync(MirtHalVolumeFile* hf) {
    // For a rewrite this syncs the temporary file, not the target, which changes only at close.
    return fsync(hf->fd) == 0 ? MirtHalVolumeResultOk : MirtHalVolumeResultDiskErr;
}
