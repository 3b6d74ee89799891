// POSIX-style file calls for libraries, over the storage service. Descriptors are the lowest
// free numbers from 0; an unknown descriptor is a programming error. The calls may come from any
// thread: the descriptor table is shared under a lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "applications/services/storage/storage.h"

// Flag values of the calls (as the device's C library numbers them).
#define STORAGE_POSIX_O_RDONLY 0x000
#define STORAGE_POSIX_O_WRONLY 0x001
#define STORAGE_POSIX_O_RDWR 0x002
#define STORAGE_POSIX_O_APPEND 0x008
#define STORAGE_POSIX_O_CREAT 0x200
#define STORAGE_POSIX_O_TRUNC 0x400

// Mode bits of a regular file.
#define STORAGE_POSIX_S_IFREG 0x8000

// What _fstat reports of an open file.
typedef struct {
    uint32_t st_mode;
    int64_t st_size;
} StoragePosixStat;

// Called once by the storage service before it creates its record; twice crashes.
void storage_posix_init(Storage* storage);

int storage_posix_open(const char* filename, int oflag);
int storage_posix_close(int fd);
int64_t storage_posix_read(int fd, void* buf, size_t count);
int64_t storage_posix_write(int fd, const void* buf, size_t count);
int64_t storage_posix_lseek(int fd, int64_t pos, int whence);
int storage_posix_fstat(int fd, StoragePosixStat* buf);
int storage_posix_isatty(int fd);
