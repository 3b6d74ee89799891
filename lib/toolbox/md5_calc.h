// MD5 of a file on the storage volumes.
#pragma once

#include "applications/services/storage/storage.h"
#include "mirt/core/string.h"

// Reads the file through `file` (a closed handle) and stores the digest. False with `file_error`
// set when the file cannot be opened or read.
bool md5_calc_file(File* file, const char* path, unsigned char output[16], FS_Error* file_error);
// The same as 32 lower-case hexadecimal digits.
bool md5_string_calc_file(File* file, const char* path, MirtString* output, FS_Error* file_error);
