// Path string helpers ("/" is the separator) and recursive folder creation.
#pragma once

#include <cstddef>

#include "applications/services/storage/storage.h"
#include "mirt/core/string.h"

// Trims blanks, tabs, CR and LF at both ends, then removes trailing "/".
void path_cleanup(MirtString* path);
// Cleans `path`, trims blanks and "/" from both ends of `suffix`, appends "/" + suffix.
void path_append(MirtString* path, const char* suffix);
// `out` = `path`, then path_append(out, suffix).
void path_concat(const char* path, const char* suffix, MirtString* out);
// Cleans, then cuts at the last "/" (unchanged without one).
void path_extract_dirname(const char* path, MirtString* out);
// The text after the last "/" (all of it without one); `trim_ext` cuts at the last ".".
void path_extract_filename(MirtString* path, MirtString* name, bool trim_ext);
void path_extract_filename_from_char(const char* path, MirtString* name, bool trim_ext);
// From after the last "/" to before the last "." (or the end).
void path_extract_filename_no_ext(const char* path, MirtString* out);
// From the last "." (included) when it lies after the last "/", at most max - 1 characters;
// otherwise `ext` is left untouched.
void path_extract_extension(MirtString* path, char* ext, size_t ext_len_max);
// 0 on success: creates the parents first; "/ext" and "/bkp" themselves are never created.
int path_recursive_create_dir(Storage* storage, const char* path);
