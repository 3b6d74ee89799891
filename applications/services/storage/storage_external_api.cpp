// Operations built from several requests: existence tests, copy, rename, recursive remove,
// free file names.
#include <cstdio>
#include <cstring>

#include "applications/services/storage/storage_i.h"
#include "mirt/core/check.h"
#include "mirt/core/string.h"
#include "toolbox/dir_walk.h"
#include "toolbox/file_stream.h"

namespace {

// Room for a 256-character entry name plus its terminator; directory reads are given one byte less
// than this.
constexpr size_t kNameBuffer = 257;

}  // namespace

// Any stat error, including a missing entry, gives false; a folder also gives false.
bool storage_file_exists(Storage* storage, const char* path) {
    FileInfo info;
    return storage_common_stat(storage, path, &info) == FSE_OK && !file_info_is_dir(&info);
}

bool storage_dir_exists(Storage* storage, const char* path) {
    FileInfo info;
    return storage_common_stat(storage, path, &info) == FSE_OK && file_info_is_dir(&info);
}

bool storage_common_exists(Storage* storage, const char* path) {
    // Only the status matters here, so no FileInfo is requested.
    return storage_common_stat(storage, path, nullptr) == FSE_OK;
}

// Folders are handed to storage_copy_recursive. Files are copied through two streams. The
// destination uses FSOM_CREATE_NEW, so an existing target makes the copy fail rather than be
// overwritten. The result is the first error found in the source, then the destination, then the
// destination's close.
FS_Error storage_common_copy(Storage* storage, const char* old_path, const char* new_path) {
    mirt_check(old_path && new_path);
    FileInfo info;
    FS_Error error = storage_common_stat(storage, old_path, &info);
    if (error != FSE_OK) return error;
    if (file_info_is_dir(&info)) return storage_copy_recursive(storage, old_path, new_path);

    Stream* source = file_stream_alloc(storage);
    Stream* destination = file_stream_alloc(storage);
    if (file_stream_open(source, old_path, FSAM_READ, FSOM_OPEN_EXISTING) &&
        file_stream_open(destination, new_path, FSAM_WRITE, FSOM_CREATE_NEW)) {
        stream_copy_full(source, destination);
    }
    // If the source failed to open, the destination was never opened, and the source error is the
    // one returned.
    error = file_stream_get_error(source);
    if (error == FSE_OK) error = file_stream_get_error(destination);
    // A destination that could not be completed reports it at close.
    if (error == FSE_OK && !file_stream_close(destination))
        error = file_stream_get_error(destination);
    stream_free(destination);
    stream_free(source);
    return error;
}

// Creates `new_path`, whose mkdir error is returned as is. It then maps every walked entry by
// swapping the `old_path` prefix for `new_path`: with old "/ext/a" and new "/ext/b",
// "/ext/a/x/y.txt" becomes "/ext/b/x/y.txt". Files land in folders made by earlier entries of the
// walk. The first error stops the copy, leaving what was already copied.
FS_Error storage_copy_recursive(Storage* storage, const char* old_path, const char* new_path) {
    mirt_check(old_path && new_path);
    FS_Error error = storage_common_mkdir(storage, new_path);
    if (error != FSE_OK) return error;
    DirWalk* walk = dir_walk_alloc(storage);
    if (!dir_walk_open(walk, old_path)) {
        error = dir_walk_get_error(walk);
        dir_walk_free(walk);
        return error;
    }
    MirtString* path = mirt_string_alloc();
    MirtString* target = mirt_string_alloc();
    FileInfo info;
    const size_t old_length = strlen(old_path);
    for (;;) {
        const DirWalkResult result = dir_walk_read(walk, path, &info);
        if (result == DirWalkLast) break;
        if (result == DirWalkError) {
            error = dir_walk_get_error(walk);
            break;
        }
        // Skips exactly strlen(old_path) characters of the walked path, which keeps the leading
        // "/" of the remainder.
        mirt_string_printf(target, "%s%s", new_path, mirt_string_get_cstr(path) + old_length);
        if (file_info_is_dir(&info)) {
            error = storage_common_mkdir(storage, mirt_string_get_cstr(target));
        } else {
            error = storage_common_copy(storage, mirt_string_get_cstr(path),
                                        mirt_string_get_cstr(target));
        }
        if (error != FSE_OK) break;
    }
    mirt_string_free(target);
    mirt_string_free(path);
    dir_walk_close(walk);
    dir_walk_free(walk);
    return error;
}

// Rename is copy then remove. A missing source gives FSE_INVALID_NAME. A folder may not go onto an
// existing file or onto an equivalent path. A file renamed onto an equivalent path is a successful
// no-op. FSE_INTERNAL means the copy succeeded but the source could not be fully removed, leaving
// both.
FS_Error storage_common_rename(Storage* storage, const char* old_path, const char* new_path) {
    mirt_check(old_path && new_path);
    if (!storage_common_exists(storage, old_path)) return FSE_INVALID_NAME;
    if (storage_dir_exists(storage, old_path)) {
        if (storage_file_exists(storage, new_path)) return FSE_INVALID_NAME;
        if (storage_common_equivalent_path(storage, old_path, new_path)) return FSE_INVALID_NAME;
    } else if (storage_common_equivalent_path(storage, old_path, new_path)) {
        return FSE_OK;
    }
    // A file at the target must go first, because the copy opens with create-new; the result of
    // this remove is not checked.
    if (storage_file_exists(storage, new_path)) storage_common_remove(storage, new_path);
    const FS_Error error = storage_common_copy(storage, old_path, new_path);
    if (error != FSE_OK) return error;
    return storage_simply_remove_recursive(storage, old_path) ? FSE_OK : FSE_INTERNAL;
}

bool storage_simply_remove(Storage* storage, const char* path) {
    const FS_Error error = storage_common_remove(storage, path);
    // A path that is already absent counts as removed.
    return error == FSE_OK || error == FSE_NOT_EXIST;
}

bool storage_simply_mkdir(Storage* storage, const char* path) {
    const FS_Error error = storage_common_mkdir(storage, path);
    // A folder that already exists counts as made.
    return error == FSE_OK || error == FSE_EXIST;
}

// Deletes a tree without recursion. A plain remove is tried first. Otherwise `current` is opened
// and its files deleted until a subfolder appears; the walk then descends into it. A folder left
// with no subfolder is removed, and `current` climbs one level. Example: for "/ext/a" holding
// "b/c.txt", the order is descend to /ext/a/b, delete c.txt, remove /ext/a/b, climb, then remove
// /ext/a. False on any open or remove failure.
bool storage_simply_remove_recursive(Storage* storage, const char* path) {
    mirt_check(path);
    if (storage_simply_remove(storage, path)) return true;

    char name[kNameBuffer];
    MirtString* current = mirt_string_alloc_set_str(path);
    File* dir = storage_file_alloc(storage);
    bool opened = true;
    bool done = false;
    while (!done) {
        opened = storage_dir_open(dir, mirt_string_get_cstr(current));
        if (!opened) break;
        FileInfo info;
        bool descended = false;
        while (storage_dir_read(dir, &info, name, sizeof(name) - 1)) {
            if (file_info_is_dir(&info)) {
                mirt_string_cat_printf(current, "/%s", name);
                descended = true;
                break;
            }
            MirtString* file_path =
                mirt_string_alloc_printf("%s/%s", mirt_string_get_cstr(current), name);
            const FS_Error error = storage_common_remove(storage, mirt_string_get_cstr(file_path));
            mirt_string_free(file_path);
            if (error != FSE_OK && error != FSE_NOT_EXIST) {
                // An entry that cannot go (open elsewhere, refused) ends the walk as a failure.
                storage_dir_close(dir);
                opened = false;
                done = true;
                break;
            }
        }
        if (done) break;
        // The single handle is closed before every descent or climb and reopened on the next pass.
        // A parent reread after a descent no longer lists the files already deleted from it.
        storage_dir_close(dir);
        if (descended) continue;
        const bool removed =
            storage_common_remove(storage, mirt_string_get_cstr(current)) == FSE_OK;
        if (!removed) {
            opened = false;
            break;
        }
        // `current` only grows by "/name" and shrinks at slashes, so it returns to exactly `path`
        // once every subfolder is gone.
        if (mirt_string_equal_str(current, path)) break;
        const size_t slash = mirt_string_search_rchar(current, '/');
        if (slash == MIRT_STRING_FAILURE) break;
        mirt_string_left(current, slash);
    }
    storage_file_free(dir);
    mirt_string_free(current);
    return opened;
}

// Tries "dir/name.ext", then "dir/name1.ext", "dir/name2.ext" and so on until one does not exist.
// Only the name with its number, without folder or extension, is written out. For example, with
// "a.txt" and "a1.txt" present, the result is "a2".
void storage_get_next_filename(Storage* storage, const char* dirname, const char* filename,
                               const char* fileextension, char* nextfilename, uint8_t max_len) {
    mirt_check(dirname && filename && fileextension && nextfilename);
    MirtString* candidate = mirt_string_alloc_printf("%s/%s%s", dirname, filename, fileextension);
    uint32_t number = 0;
    while (storage_common_exists(storage, mirt_string_get_cstr(candidate))) {
        number++;
        mirt_string_printf(candidate, "%s/%s%u%s", dirname, filename, (unsigned)number,
                           fileextension);
    }
    mirt_string_free(candidate);
    // The numbered form is used only when `max_len` exceeds the base name's length, and it is cut
    // to max_len-1 characters. Otherwise the bare name is written with room for max_len characters
    // plus the terminator.
    if (number > 0 && max_len > strlen(filename)) {
        snprintf(nextfilename, max_len, "%s%u", filename, (unsigned)number);
    } else {
        snprintf(nextfilename, (size_t)max_len + 1, "%s", filename);
    }
}
