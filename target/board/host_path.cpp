/*
 * Parses firmware volume paths into checked names and opens the directory that holds the last
 * name, without leaving a root descriptor. host_path_parse splits the path and validates each
 * name. host_path_open_parent tries openat2 confined beneath the root, with no symlinks and no
 * mount crossing, and falls back to walk_beneath, which opens one name at a time. Whether openat2
 * works is remembered process-wide, and host_path_force_walk can force the walk. errno values are
 * mapped to MirtHalVolumeResult codes.
 */
#include "board/host_path.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace {

constexpr size_t kMaxName = 255;
constexpr size_t kMaxPath = 2048;

// Once set to -1, openat2 is not tried again for the life of the process.
std::atomic<int> g_openat2_state{0};  // 0 unknown, 1 works, -1 refused
std::atomic<bool> g_force_walk{false};

bool name_char_valid(unsigned char c) {
    if (c < 0x20 || c == 0x7F) return false;
    // The value 0 is rejected above, which matters because strchr would match the string's
    // terminator.
    return strchr("\"*:<>?|\\", c) == nullptr;
}

int openat2_beneath(int root_fd, const std::string& relative, bool* refused) {
    struct open_how how;
    memset(&how, 0, sizeof(how));
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    // RESOLVE_NO_XDEV corresponds to the st_dev check that walk_beneath makes.
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_XDEV;
    const long fd = syscall(SYS_openat2, root_fd, relative.c_str(), &how, sizeof(how));
    *refused = fd < 0 && (errno == ENOSYS || errno == EPERM);
    return (int)fd;
}

// One name at a time, refusing symbolic links and other devices.
int walk_beneath(int root_fd, const HostPath& path, size_t count, MirtHalVolumeResult* result) {
    struct stat root_stat;
    if (fstat(root_fd, &root_stat) != 0) {
        *result = MirtHalVolumeResultDiskErr;
        return -1;
    }
    // The root is duplicated so every step can close current without closing the caller's
    // descriptor.
    int current = fcntl(root_fd, F_DUPFD_CLOEXEC, 0);
    if (current < 0) {
        *result = MirtHalVolumeResultIntErr;
        return -1;
    }
    for (size_t i = 0; i < count; i++) {
        const char* name = path.names[i].c_str();
        struct stat st;
        if (fstatat(current, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            *result = host_path_errno_result(errno, false);
            close(current);
            return -1;
        }
        // A different device than the root's means the name is a mount point, which is refused
        // like a symlink.
        if (S_ISLNK(st.st_mode) || st.st_dev != root_stat.st_dev) {
            *result = MirtHalVolumeResultDenied;
            close(current);
            return -1;
        }
        const int next = openat(current, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // errno is saved because close may overwrite it.
        const int error = errno;
        close(current);
        if (next < 0) {
            *result = host_path_errno_result(error, false);
            return -1;
        }
        current = next;
    }
    return current;
}

}  // namespace

MirtHalVolumeResult host_path_parse(const char* path, HostPath* out) {
    out->names.clear();
    if (strlen(path) > kMaxPath) return MirtHalVolumeResultInvalidName;
    const char* p = path;
    while (*p) {
        while (*p == '/') p++;
        if (!*p) break;
        const char* end = strchr(p, '/');
        if (!end) end = p + strlen(p);
        std::string name(p, (size_t)(end - p));
        p = end;
        for (unsigned char c : name) {
            if (!name_char_valid(c)) return MirtHalVolumeResultInvalidName;
        }
        // FAT drops trailing dots and blanks; "." and ".." are no names on these volumes.
        if (name == "." || name == "..") return MirtHalVolumeResultInvalidName;
        while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
        // "." and ".." are rejected before trimming. "..." trims to empty and is rejected here,
        // while "doc. " becomes "doc".
        if (name.empty() || name.size() > kMaxName) return MirtHalVolumeResultInvalidName;
        // Names that begin with the reserved prefix are refused rather than called invalid.
        if (name.rfind(HOST_VOLUME_RESERVED_PREFIX, 0) == 0) return MirtHalVolumeResultDenied;
        out->names.push_back(std::move(name));
    }
    return MirtHalVolumeResultOk;
}

MirtHalVolumeResult host_path_errno_result(int error, bool last_name) {
    switch (error) {
        case ENOENT:
            // last_name chooses between a missing file and a missing directory. The calls in this
            // code pass false.
            return last_name ? MirtHalVolumeResultNoFile : MirtHalVolumeResultNoPath;
        case ENOTDIR:
            return MirtHalVolumeResultNoPath;
        case EEXIST:
            return MirtHalVolumeResultExist;
        case EACCES:
        case EPERM:
        case EROFS:
        case ENOTEMPTY:
        case EISDIR:
        case ELOOP:
        case EXDEV:
        case EBUSY:
            return MirtHalVolumeResultDenied;
        case ENAMETOOLONG:
            return MirtHalVolumeResultInvalidName;
        case EIO:
            return MirtHalVolumeResultDiskErr;
        case EMFILE:
        case ENFILE:
            return MirtHalVolumeResultTooManyOpenFiles;
        case ENOMEM:
            return MirtHalVolumeResultNotEnoughCore;
        default:
            return MirtHalVolumeResultIntErr;
    }
}

int host_path_open_parent(int root_fd, const HostPath& path, MirtHalVolumeResult* result) {
    // Only the parent directories are opened. For a, b, c the names a and b are opened; a single
    // name or an empty path gives a duplicate of the root.
    const size_t count = path.names.empty() ? 0 : path.names.size() - 1;
    if (count == 0) {
        const int fd = fcntl(root_fd, F_DUPFD_CLOEXEC, 0);
        if (fd < 0) *result = MirtHalVolumeResultIntErr;
        return fd;
    }
    if (!g_force_walk.load() && g_openat2_state.load() >= 0) {
        std::string relative;
        for (size_t i = 0; i < count; i++) {
            if (i) relative += '/';
            relative += path.names[i];
        }
        bool refused = false;
        const int fd = openat2_beneath(root_fd, relative, &refused);
        if (fd >= 0) {
            g_openat2_state = 1;
            return fd;
        }
        if (!refused) {
            *result = host_path_errno_result(errno, false);
            return -1;
        }
        // The refusal is recorded, and this call and all later ones use the walk.
        g_openat2_state = -1;
    }
    return walk_beneath(root_fd, path, count, result);
}

bool host_path_uses_openat2() {
    return !g_force_walk.load() && g_openat2_state.load() >= 0;
}

void host_path_force_walk(bool force) {
    g_force_walk = force;
}
