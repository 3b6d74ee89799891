/*
 * Walks a directory tree through one storage file handle. The current directory is kept in path,
 * the number of entries read from it in current_index, and, for each ancestor, the count read
 * before descending on a growable stack. Calls go alloc, the optional setters, open, then repeated
 * reads until DirWalkLast or DirWalkError, then close and free. Open resets the index and depth,
 * so the same walk object can be reused for another tree.
 */
#include "toolbox/dir_walk.h"

#include "mirt/core/check.h"
#include "mirt/core/memmgr.h"

namespace {

// Size of the buffer that receives each entry name from storage_dir_read.
constexpr uint16_t kNameLength = 256;

}  // namespace

struct DirWalk {
    File* file;
    MirtString* path;
    uint32_t* stack;  // entry counts of the parents
    size_t depth;
    size_t capacity;
    // Raw count of entries read from the open directory, rejected ones included, so it matches the
    // directory's own order when skipping back.
    uint32_t current_index;
    bool recursive;
    DirWalkFilterCb filter_cb;
    void* filter_context;
};

DirWalk* dir_walk_alloc(Storage* storage) {
    DirWalk* walk = mirt_new_zeroed<DirWalk>();
    walk->file = storage_file_alloc(storage);
    walk->path = mirt_string_alloc();
    // Recursion is on unless turned off; there is no filter by default.
    walk->recursive = true;
    return walk;
}

void dir_walk_free(DirWalk* walk) {
    mirt_check(walk);
    storage_file_free(walk->file);
    mirt_string_free(walk->path);
    mirt_free(walk->stack);
    mirt_free(walk);
}

void dir_walk_set_recursive(DirWalk* walk, bool recursive) {
    mirt_check(walk);
    walk->recursive = recursive;
}

void dir_walk_set_filter_cb(DirWalk* walk, DirWalkFilterCb cb, void* context) {
    mirt_check(walk);
    walk->filter_cb = cb;
    walk->filter_context = context;
}

bool dir_walk_open(DirWalk* walk, const char* path) {
    mirt_check(walk && path);
    mirt_string_set_str(walk->path, path);
    walk->current_index = 0;
    // An earlier walk's stack stays allocated and is reused; only its depth is reset.
    walk->depth = 0;
    return storage_dir_open(walk->file, path);
}

FS_Error dir_walk_get_error(DirWalk* walk) {
    mirt_check(walk);
    return storage_file_get_error(walk->file);
}

void dir_walk_close(DirWalk* walk) {
    mirt_check(walk);
    if (storage_file_is_open(walk->file)) storage_dir_close(walk->file);
    walk->depth = 0;
}

namespace {

void push(DirWalk* walk, uint32_t value) {
    if (walk->depth == walk->capacity) {
        // Capacity grows 8, 16, 32 and so on, doubling each time the stack is full.
        walk->capacity = walk->capacity ? walk->capacity * 2 : 8;
        walk->stack =
            static_cast<uint32_t*>(mirt_realloc(walk->stack, walk->capacity * sizeof(uint32_t)));
    }
    walk->stack[walk->depth++] = value;
}

}  // namespace

DirWalkResult dir_walk_read(DirWalk* walk, MirtString* return_path, FileInfo* fileinfo) {
    mirt_check(walk);
    char name[kNameLength];
    for (;;) {
        FileInfo info;
        if (storage_dir_read(walk->file, &info, name, sizeof(name))) {
            walk->current_index++;
            const bool accepted =
                !walk->filter_cb || walk->filter_cb(name, &info, walk->filter_context);
            if (accepted) {
                if (return_path) {
                    // The path is built before a possible descent below, which extends walk->path.
                    mirt_string_printf(return_path, "%s/%s", mirt_string_get_cstr(walk->path),
                                       name);
                }
                if (fileinfo) *fileinfo = info;
            }
            // A directory is entered right after it is read, so its contents come next. If it was
            // the third entry, 3 is pushed and counting restarts at 0 inside it.
            if (file_info_is_dir(&info) && walk->recursive) {
                push(walk, walk->current_index);
                walk->current_index = 0;
                storage_dir_close(walk->file);
                mirt_string_cat_printf(walk->path, "/%s", name);
                if (!storage_dir_open(walk->file, mirt_string_get_cstr(walk->path))) {
                    return DirWalkError;
                }
            }
            if (accepted) return DirWalkOK;
            // A rejected entry is skipped, but a rejected directory has still been entered above.
            continue;
        }
        // The end of a directory shows up as FSE_NOT_EXIST; any other error ends the walk.
        if (storage_file_get_error(walk->file) != FSE_NOT_EXIST) return DirWalkError;
        if (walk->depth == 0) return DirWalkLast;
        const uint32_t saved = walk->stack[--walk->depth];
        storage_dir_close(walk->file);
        // Drops the last path component, so "/ext/a/b" becomes "/ext/a".
        const size_t slash = mirt_string_search_rchar(walk->path, '/');
        if (slash != MIRT_STRING_FAILURE) mirt_string_left(walk->path, slash);
        if (!storage_dir_open(walk->file, mirt_string_get_cstr(walk->path))) return DirWalkError;
        walk->current_index = 0;
        // Re-reads and discards the saved number of entries. With saved 3, the next read returns
        // the fourth entry, the one after the directory just finished.
        while (walk->current_index < saved) {
            if (!storage_dir_read(walk->file, nullptr, nullptr, 0)) return DirWalkError;
            walk->current_index++;
        }
    }
}
