#include "applications/services/storage/storage_posix.h"

#include <cstring>
#include <map>

#include "applications/services/storage/storage_posix_i.h"
#include "mirt/core/check.h"
#include "mirt/core/log.h"
#include "mirt/core/memmgr.h"

#define TAG "StoragePosix"

namespace {

constexpr int kMaxDescriptors = 65535;

typedef std::map<uint16_t, File*> FileTree;

typedef struct {
    Storage* storage;
    FileTree* files;
} StoragePosix;

StoragePosix* g_posix = nullptr;

StoragePosix* instance() {
    mirt_check(g_posix);
    return g_posix;
}

File* file_of(int fd) {
    StoragePosix* posix = instance();
    mirt_check(fd >= 0 && fd <= kMaxDescriptors);
    auto it = posix->files->find((uint16_t)fd);
    mirt_check(it != posix->files->end());
    return it->second;
}

}  // namespace

void storage_posix_init(Storage* storage) {
    mirt_check(storage);
    mirt_check(g_posix == nullptr);
    g_posix = mirt_new_zeroed<StoragePosix>();
    g_posix->storage = storage;
    g_posix->files = new FileTree();
}

void storage_posix_deinit() {
    if (!g_posix) return;
    for (auto& entry : *g_posix->files) storage_file_free(entry.second);
    delete g_posix->files;
    mirt_free(g_posix);
    g_posix = nullptr;
}

int storage_posix_open(const char* filename, int oflag) {
    mirt_check(filename);
    StoragePosix* posix = instance();
    FS_AccessMode access_mode = FSAM_READ;
    if (oflag & STORAGE_POSIX_O_WRONLY) {
        access_mode = FSAM_WRITE;
    } else if (oflag & STORAGE_POSIX_O_RDWR) {
        access_mode = FSAM_READ_WRITE;
    }
    FS_OpenMode open_mode = FSOM_OPEN_EXISTING;
    if (oflag & STORAGE_POSIX_O_CREAT) {
        open_mode = FSOM_CREATE_ALWAYS;
    } else if (oflag & STORAGE_POSIX_O_TRUNC) {
        open_mode = FSOM_CREATE_NEW;
    } else if (oflag & STORAGE_POSIX_O_APPEND) {
        open_mode = FSOM_OPEN_APPEND;
    }
    File* file = storage_file_alloc(posix->storage);
    int fd = 0;
    while (fd <= kMaxDescriptors && posix->files->count((uint16_t)fd)) fd++;
    if (fd > kMaxDescriptors || !storage_file_open(file, filename, access_mode, open_mode)) {
        MIRT_LOG_T(
            TAG, "Failed to open file %s, flags in %d, access_mode %d, open_mode %d, error %d",
            filename, oflag, (int)access_mode, (int)open_mode, (int)storage_file_get_error(file));
        storage_file_free(file);
        return -1;
    }
    (*posix->files)[(uint16_t)fd] = file;
    MIRT_LOG_T(TAG, "Opened file %s, file %p", filename, (void*)file);
    return fd;
}

int storage_posix_close(int fd) {
    File* file = file_of(fd);
    MIRT_LOG_T(TAG, "close %p", (void*)file);
    storage_file_close(file);
    storage_file_free(file);
    instance()->files->erase((uint16_t)fd);
    return 0;
}

ssize_t storage_posix_read(int fd, void* buf, size_t count) {
    File* file = file_of(fd);
    MIRT_LOG_T(TAG, "read %p, count %d", (void*)file, (int)count);
    return (ssize_t)storage_file_read(file, buf, count);
}

ssize_t storage_posix_write(int fd, const void* buf, size_t count) {
    File* file = file_of(fd);
    MIRT_LOG_T(TAG, "write %p, count %d", (void*)file, (int)count);
    return (ssize_t)storage_file_write(file, buf, count);
}

off_t storage_posix_lseek(int fd, off_t pos, int whence) {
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
    if (target < 0 || target > (int64_t)UINT32_MAX) return -1;
    if (!storage_file_seek(file, (uint32_t)target, true)) return -1;
    return (off_t)storage_file_tell(file);
}

int storage_posix_fstat(int fd, struct stat* buf) {
    mirt_check(buf);
    File* file = file_of(fd);
    MIRT_LOG_T(TAG, "fstat %p", (void*)file);
    memset(buf, 0, sizeof(*buf));
    buf->st_mode = 0x8000;  // regular file
    buf->st_size = (off_t)storage_file_size(file);
    return 0;
}

int storage_posix_isatty(int) {
    return 0;
}
