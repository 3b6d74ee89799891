// POSIX-style file calls for libraries, over the storage service. Descriptors are the lowest
// free numbers from 0; an unknown descriptor is a programming error.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

#include "applications/services/storage/storage.h"

// Flag values of the calls (as the device's C library numbers them).
#define STORAGE_POSIX_O_RDONLY 0x000
#define STORAGE_POSIX_O_WRONLY 0x001
#define STORAGE_POSIX_O_RDWR 0x002
#define STORAGE_POSIX_O_APPEND 0x008
#define STORAGE_POSIX_O_CREAT 0x200
#define STORAGE_POSIX_O_TRUNC 0x400

// Called once by the storage service before it creates its record; twice crashes.
void storage_posix_init(Storage* storage);

int storage_posix_open(const char* filename, int oflag);
int storage_posix_close(int fd);
ssize_t storage_posix_read(int fd, void* buf, size_t count);
ssize_t storage_posix_write(int fd, const void* buf, size_t count);
off_t storage_posix_lseek(int fd, off_t pos, int whence);
int storage_posix_fstat(int fd, struct stat* buf);
int storage_posix_isatty(int fd);
