/*
 * String helpers for slash-separated paths that normalize before joining or splitting, plus a
 * folder creator that walks up through parents via the storage service. path_cleanup is the shared
 * first step of appending and of dirname extraction, so both work on paths with no surrounding
 * blanks and no trailing slash.
 */
#include "toolbox/path.h"

#include <cstdio>
#include <cstring>

#include "mirt/core/check.h"
#include "mirt/core/log.h"

#define TAG "Path"

void path_cleanup(MirtString* path) {
    mirt_check(path);
    mirt_string_trim(path, " \t\r\n");
    // Removes every trailing slash, so "/ext/apps//" becomes "/ext/apps" and a lone "/" becomes
    // empty.
    while (mirt_string_size(path) > 0 &&
           mirt_string_get_char(path, mirt_string_size(path) - 1) == '/') {
        mirt_string_left(path, mirt_string_size(path) - 1);
    }
}

void path_append(MirtString* path, const char* suffix) {
    mirt_check(path && suffix);
    path_cleanup(path);
    MirtString* tail = mirt_string_alloc_set_str(suffix);
    mirt_string_trim(tail, " \t\r\n/");
    // An empty or all-slash suffix still appends the separator: "/ext" with "" gives "/ext/".
    mirt_string_cat_printf(path, "/%s", mirt_string_get_cstr(tail));
    mirt_string_free(tail);
}

void path_concat(const char* path, const char* suffix, MirtString* out) {
    mirt_check(path && out);
    mirt_string_set_str(out, path);
    path_append(out, suffix);
}

void path_extract_dirname(const char* path, MirtString* out) {
    mirt_check(path && out);
    mirt_string_set_str(out, path);
    path_cleanup(out);
    const size_t slash = mirt_string_search_rchar(out, '/');
    // "/ext/apps/a.fap" gives "/ext/apps"; "/ext" gives an empty string, because its only slash is
    // at index 0.
    if (slash != MIRT_STRING_FAILURE) mirt_string_left(out, slash);
}

void path_extract_filename_from_char(const char* path, MirtString* name, bool trim_ext) {
    mirt_check(path && name);
    const char* slash = strrchr(path, '/');
    // No cleanup happens here, so a path ending in "/" yields an empty name.
    mirt_string_set_str(name, slash ? slash + 1 : path);
    if (trim_ext) {
        const size_t dot = mirt_string_search_rchar(name, '.');
        if (dot != MIRT_STRING_FAILURE) mirt_string_left(name, dot);
    }
}

void path_extract_filename(MirtString* path, MirtString* name, bool trim_ext) {
    mirt_check(path);
    path_extract_filename_from_char(mirt_string_get_cstr(path), name, trim_ext);
}

void path_extract_filename_no_ext(const char* path, MirtString* out) {
    mirt_check(path && out);
    const char* slash = strrchr(path, '/');
    const char* start = slash ? slash + 1 : path;
    // The dot is searched only within the name, so "dir.d/file" keeps "file" whole.
    const char* dot = strrchr(start, '.');
    mirt_string_set_str(out, start);
    if (dot) mirt_string_left(out, (size_t)(dot - start));
}

void path_extract_extension(MirtString* path, char* ext, size_t ext_len_max) {
    mirt_check(path && ext && ext_len_max > 0);
    const size_t dot = mirt_string_search_rchar(path, '.');
    const size_t slash = mirt_string_search_rchar(path, '/');
    if (dot == MIRT_STRING_FAILURE) return;
    // A dot inside a folder name is ignored: "/a.b/file" has its dot at 2, before the slash at 4,
    // so `ext` stays untouched.
    if (slash != MIRT_STRING_FAILURE && dot < slash) return;
    snprintf(ext, ext_len_max, "%s", mirt_string_get_cstr(path) + dot);
}

int path_recursive_create_dir(Storage* storage, const char* path) {
    mirt_check(storage && path);
    if (storage_dir_exists(storage, path)) return 0;
    if (strcmp(path, STORAGE_EXT_PATH_PREFIX) == 0 || strcmp(path, STORAGE_BKP_PATH_PREFIX) == 0) {
        return 0;
    }
    MirtString* parent = mirt_string_alloc();
    path_extract_dirname(path, parent);
    int result = 0;
    // Recursion stops when the parent is empty or unchanged, which happens for a path directly
    // under the root or one without a slash; existing folders and the two volume roots end the
    // walk earlier.
    if (!mirt_string_empty(parent) && strcmp(mirt_string_get_cstr(parent), path) != 0) {
        result = path_recursive_create_dir(storage, mirt_string_get_cstr(parent));
    }
    mirt_string_free(parent);
    if (result != 0) return result;
    const FS_Error error = storage_common_mkdir(storage, path);
    if (error != FSE_OK) {
        MIRT_LOG_E(TAG, "Failed to create directory: %s", path);
        // The storage error becomes the int result and stops each caller up the recursion, so no
        // child is created under a parent that failed.
        return error;
    }
    MIRT_LOG_D(TAG, "Created directory: %s", path);
    return 0;
}
