// Types shared by every file-system interface: access and open modes, errors, entry info and the
// caller's file handle.
#pragma once

#include <cstdint>

typedef enum : uint8_t {
    FSAM_READ = 1,
    FSAM_WRITE = 2,
    FSAM_READ_WRITE = 3,
} FS_AccessMode;

typedef enum : uint8_t {
    FSOM_OPEN_EXISTING = 1,   // fail if missing
    FSOM_OPEN_ALWAYS = 2,     // create if missing
    FSOM_OPEN_APPEND = 4,     // open or create, position at the end
    FSOM_CREATE_NEW = 8,      // fail if it exists
    FSOM_CREATE_ALWAYS = 16,  // create or truncate
} FS_OpenMode;

typedef enum : uint8_t {
    FSE_OK = 0,
    FSE_NOT_READY = 1,
    FSE_EXIST = 2,
    FSE_NOT_EXIST = 3,
    FSE_INVALID_PARAMETER = 4,
    FSE_DENIED = 5,
    FSE_INVALID_NAME = 6,
    FSE_INTERNAL = 7,
    FSE_NOT_IMPLEMENTED = 8,
    FSE_ALREADY_OPEN = 9,
} FS_Error;

// FileInfo.flags bit: the entry is a directory.
constexpr uint8_t FSF_DIRECTORY = 1u << 0;

typedef struct {
    uint8_t flags;
    uint64_t size;
} FileInfo;

typedef enum : uint8_t {
    FileTypeClosed = 0,
    FileTypeOpenDir = 1,
    FileTypeOpenFile = 2,
} FileType;

typedef struct Storage Storage;

// The caller's handle of an open file or directory (storage_file_alloc / storage_file_free).
typedef struct File {
    uint32_t file_id;           // identity of the open-file record inside the service
    FileType type;              // closed, open directory, open file
    FS_Error error_id;          // result of the last operation
    int32_t internal_error_id;  // raw volume result of the last operation
    Storage* storage;           // the service this handle talks to
} File;

// Text of an error ("OK", "filesystem not ready", ...; "unknown error" for other values).
const char* filesystem_api_error_get_desc(FS_Error error_id);
bool file_info_is_dir(const FileInfo* file_info);
