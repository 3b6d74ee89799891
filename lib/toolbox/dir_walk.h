// Depth-first directory walk, parents before children. Only one directory handle is open at a
// time: returning to a parent re-reads it from its start and skips what was already seen.
#pragma once

#include <cstdint>

#include "applications/services/storage/storage.h"
#include "mirt/core/string.h"

typedef struct DirWalk DirWalk;

typedef enum {
    DirWalkOK = 0,
    DirWalkError = 1,
    DirWalkLast = 2,
} DirWalkResult;

// Keeps an entry when true. Rejected folders are still entered when the walk is recursive.
typedef bool (*DirWalkFilterCb)(const char* name, FileInfo* fileinfo, void* ctx);

DirWalk* dir_walk_alloc(Storage* storage);
void dir_walk_free(DirWalk* dir_walk);
void dir_walk_set_recursive(DirWalk* dir_walk, bool recursive);  // default true
void dir_walk_set_filter_cb(DirWalk* dir_walk, DirWalkFilterCb cb, void* context);
bool dir_walk_open(DirWalk* dir_walk, const char* path);
// The next entry with its full path "<dir>/<name>" (either output may be null).
DirWalkResult dir_walk_read(DirWalk* dir_walk, MirtString* return_path, FileInfo* fileinfo);
FS_Error dir_walk_get_error(DirWalk* dir_walk);
void dir_walk_close(DirWalk* dir_walk);
