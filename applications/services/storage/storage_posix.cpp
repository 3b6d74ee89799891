/*
 * Maps POSIX-style integer descriptors onto storage-service File handles so that libraries can
 * call open, read, write, lseek and close. One global record holds the Storage, a mutex and a
 * growable table whose slot index is the descriptor; storage_posix_init creates it and
 * storage_posix_deinit drops it. Open reserves a slot before opening the File and gives the slot
 * back if the open fails. Close removes the slot and then closes and frees the File. The other
 * calls look up the File under the mutex and pass the request on to the storage file API.
 */
#include "applications/services/storage/storage_posix.h"

#include <cstring>

#include "applications/services/storage/storage_posix_i.h"
#include "mirt/core/check.h"
#include "mirt/core/log.h"
#include "mirt/core/memmgr.h"
#include "mirt/core/mutex.h"

#define TAG "StoragePosix"

namespace {

// Reserve refuses a new descriptor once the table has this many slots and none of them is free.
constexpr size_t kMaxDescriptors = 65536;  // descriptors 0 to 65535
// Capacity grows 0, 8, 16 and so on by doubling; 8 times 2 to the 13th is exactly 65536, so growth
// stops at kMaxDescriptors without going past it.
constexpr size_t kInitialSlots = 8;

// The descriptor table: slot n holds the File open under descriptor n (null: free). The slots
// come from the firmware heap and grow by doubling.
typedef struct {
    File** slots;
    size_t capacity;
} FileTree;

typedef struct {
    Storage* storage;
    FileTree files;
    MirtMutex* mutex;
} StoragePosix;

// Null until storage_posix_init runs, and null again after storage_posix_deinit.
StoragePosix* g_posix = nullptr;

// Every public call except init, deinit and isatty reaches the table through here, so a call made
// before init crashes in this check.
StoragePosix* instance() {
    mirt_check(g_posix);
    return g_posix;
}

// Holds the table mutex for its scope and releases it in the destructor, so every return path of
// reserve, release and file_of unlocks; copying is deleted so the mutex is released only once.
class Locked {
public:
    explicit Locked(StoragePosix* posix) : posix_(posix) {
        mirt_check(mirt_mutex_acquire(posix_->mutex, MirtWaitForever) == MirtStatusOk);
    }
    ~Locked() { mirt_check(mirt_mutex_release(posix_->mutex) == MirtStatusOk); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    StoragePosix* posix_;
};

// Takes the lowest free descriptor for `file`; -1 when all are in use.
int reserve(StoragePosix* posix, File* file) {
    Locked lock(posix);
    FileTree& tree = posix->files;
    size_t fd = 0;
    while (fd < tree.capacity && tree.slots[fd]) fd++;
    // Reached only when every existing slot is taken; the new descriptor is then the old capacity,
    // which is the first slot of the grown area.
    if (fd == tree.capacity) {
        if (tree.capacity == kMaxDescriptors) return -1;
        const size_t capacity = tree.capacity ? tree.capacity * 2 : kInitialSlots;
        tree.slots = static_cast<File**>(mirt_realloc(tree.slots, capacity * sizeof(File*)));
        // The new half of the table is zeroed so that later scans read its slots as free.
        memset(tree.slots + tree.capacity, 0, (capacity - tree.capacity) * sizeof(File*));
        tree.capacity = capacity;
    }
    tree.slots[fd] = file;
    return (int)fd;
}

// Frees descriptor `fd` and answers the File that was open under it.
File* release(StoragePosix* posix, int fd) {
    Locked lock(posix);
    FileTree& tree = posix->files;
    // Releasing an unused or out-of-range descriptor crashes here instead of returning an error.
    mirt_check(fd >= 0 && (size_t)fd < tree.capacity && tree.slots[fd]);
    File* file = tree.slots[fd];
    tree.slots[fd] = nullptr;
    return file;
}

// The lock covers only the lookup, not the caller's later use of the returned File.
File* file_of(int fd) {
    StoragePosix* posix = instance();
    Locked lock(posix);
    const FileTree& tree = posix->files;
    mirt_check(fd >= 0 && (size_t)fd < tree.capacity && tree.slots[fd]);
    return tree.slots[fd];
}

}  // namespace

void storage_posix_init(Storage* storage) {
    mirt_check(storage);
    // A second init without a deinit in between crashes here.
    mirt_check(g_posix == nullptr);
    g_posix = mirt_new_zeroed<StoragePosix>();
    g_posix->storage = storage;
    g_posix->mutex = mirt_mutex_alloc(MirtMutexTypeNormal);
}

void storage_posix_deinit() {
    if (!g_posix) return;
    // Any File still held under a descriptor is freed together with the table.
    for (size_t fd = 0; fd < g_posix->files.capacity; fd++) {
        if (g_posix->files.slots[fd]) storage_file_free(g_posix->files.slots[fd]);
    }
    mirt_free(g_posix->files.slots);
    mirt_mutex_free(g_posix->mutex);
    mirt_free(g_posix);
    g_posix = nullptr;
}

int storage_posix_open(const char* filename, int oflag) {
    mirt_check(filename);
    StoragePosix* posix = instance();
    // Write-only is tested first, so a flag with both the write-only and the read-write bit opens
    // for writing only.
    FS_AccessMode access_mode = FSAM_READ;
    if (oflag & STORAGE_POSIX_O_WRONLY) {
        access_mode = FSAM_WRITE;
    } else if (oflag & STORAGE_POSIX_O_RDWR) {
        access_mode = FSAM_READ_WRITE;
    }
    // The first matching bit in the order create, truncate, append decides the open mode; with
    // none of them set, only an existing file opens.
    FS_OpenMode open_mode = FSOM_OPEN_EXISTING;
    if (oflag & STORAGE_POSIX_O_CREAT) {
        open_mode = FSOM_CREATE_ALWAYS;
    } else if (oflag & STORAGE_POSIX_O_TRUNC) {
        open_mode = FSOM_CREATE_NEW;
    } else if (oflag & STORAGE_POSIX_O_APPEND) {
        open_mode = FSOM_OPEN_APPEND;
    }
    File* file = storage_file_alloc(posix->storage);
    // The descriptor is taken before the open so that concurrent opens never share one.
    const int fd = reserve(posix, file);
    // A full table and a failed open take the same path: the failure is logged, the slot is given
    // back, the File is freed and -1 is returned.
    if (fd < 0 || !storage_file_open(file, filename, access_mode, open_mode)) {
        MIRT_LOG_T(
            TAG, "Failed to open file %s, flags in %d, access_mode %d, open_mode %d, error %d",
            filename, oflag, (int)access_mode, (int)open_mode, (int)storage_file_get_error(file));
        if (fd >= 0) release(posix, fd);
        storage_file_free(file);
        return -1;
    }
    MIRT_LOG_T(TAG, "Opened file %s, file %p", filename, (void*)file);
    return fd;
}

// Always returns 0; the descriptor is free for the next open before the File is closed.
int storage_posix_close(int fd) {
    File* file = release(instance(), fd);
    MIRT_LOG_T(TAG, "close %p", (void*)file);
    storage_file_close(file);
    storage_file_free(file);
    return 0;
}

int64_t storage_posix_read(int fd, void* buf, size_t count) {
    File* file = file_of(fd);
    MIRT_LOG_T(TAG, "read %p, count %d", (void*)file, (int)count);
    return (int64_t)storage_file_read(file, buf, count);
}

int64_t storage_posix_write(int fd, const void* buf, size_t count) {
    File* file = file_of(fd);
    MIRT_LOG_T(TAG, "write %p, count %d", (void*)file, (int)count);
    return (int64_t)storage_file_write(file, buf, count);
}

int64_t storage_posix_lseek(int fd, int64_t pos, int whence) {
    File* file = file_of(fd);
    MIRT_LOG_T(TAG, "lseek %p, pos %d, whence %d", (void*)file, (int)pos, whence);
    int64_t target = 0;
    switch (whence) {
        case 0:  // SEEK_SET
            target = pos;
            break;
        case 1:  // SEEK_CUR
            target = (int64_t)storage_file_tell(file) + pos;
            break;
        case 2: {  // SEEK_END: a distance back from the end
            const int64_t size = (int64_t)storage_file_size(file);
            target = pos <= size ? size - pos : 0;
            break;
        }
        default:
            target = 0;
            break;
    }
    // The storage seek takes a 32-bit offset, so a target outside 0 to UINT32_MAX fails with -1
    // and the file does not move.
    if (target < 0 || target > (int64_t)UINT32_MAX) return -1;
    if (!storage_file_seek(file, (uint32_t)target, true)) return -1;
    // Returns the position the storage reports after the seek, not the computed target.
    return (int64_t)storage_file_tell(file);
}

int storage_posix_fstat(int fd, StoragePosixStat* buf) {
    mirt_check(buf);
    File* file = file_of(fd);
    MIRT_LOG_T(TAG, "fstat %p", (void*)file);
    memset(buf, 0, sizeof(*buf));
    buf->st_mode = STORAGE_POSIX_S_IFREG;
    buf->st_size = (int64_t)storage_file_size(file);
    return 0;
}

// No descriptor is ever reported as a terminal.
int storage_posix_isatty(int) {
    return 0;
}
