// `storage extract`: unpacks a tar archive from the volumes into a folder, entry by entry.
#include <archive.h>
#include <archive_entry.h>

#include <cstring>

#include "applications/services/storage/storage.h"
#include "cli/cli.h"
#include "containers/pipe/pipe.h"
#include "mirt/core/kernel.h"
#include "mirt/core/memmgr.h"
#include "mirt/core/stdio.h"
#include "mirt/core/string.h"
#include "toolbox/path.h"

namespace {

// Size of the buffer that each read_source call fills, and so the most bytes libarchive gets per
// callback.
constexpr size_t kBlock = 4096;

// State passed to read_source. `buffer` stays null until the archive file has opened, and
// storage_cli_extract frees it whether or not it was ever set.
struct Source {
    File* file;
    uint8_t* buffer;
};

// libarchive read callback. It hands back the same buffer every time, refilled with up to kBlock
// bytes. A count of 0 at the end of the file tells libarchive the data is over. A file error
// returns -1, which makes the pending archive_read_* call fail.
la_ssize_t read_source(struct archive*, void* context, const void** buffer) {
    Source* source = static_cast<Source*>(context);
    *buffer = source->buffer;
    const size_t got = storage_file_read(source->file, source->buffer, kBlock);
    // The error is checked after the read, so a short read that reports FSE_OK is passed on as a
    // smaller block.
    if (storage_file_get_error(source->file) != FSE_OK) return -1;
    return (la_ssize_t)got;
}

// Streams the data of the entry whose header was read last into `path`, replacing any existing
// file. It fails on an open failure, a libarchive error or a short write. A failing close also
// counts as failure.
bool write_entry(struct archive* reader, Storage* storage, const char* path) {
    File* file = storage_file_alloc(storage);
    bool ok = storage_file_open(file, path, FSAM_WRITE, FSOM_CREATE_ALWAYS);
    while (ok) {
        const void* data = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        const int result = archive_read_data_block(reader, &data, &size, &offset);
        if (result == ARCHIVE_EOF) break;
        if (result != ARCHIVE_OK) {
            ok = false;
            break;
        }
        ok = storage_file_write(file, data, size) == size;
    }
    // A failed open leaves nothing to close, so close is tried only on an open handle.
    if (storage_file_is_open(file) && !storage_file_close(file)) ok = false;
    storage_file_free(file);
    return ok;
}

// Creates `destination`, then reads headers until end of archive. Each entry name is appended to
// `destination`. Folders are created with their parents. Regular files first get their parent
// folder, then their data. Other entry types are only listed. The first failure stops the walk, so
// true means every entry was handled and the archive ended cleanly.
bool unpack(struct archive* reader, Storage* storage, const char* destination) {
    MirtString* target = mirt_string_alloc();
    MirtString* parent = mirt_string_alloc();
    bool ok = path_recursive_create_dir(storage, destination) == 0;
    struct archive_entry* entry = nullptr;
    while (ok) {
        const int result = archive_read_next_header(reader, &entry);
        if (result == ARCHIVE_EOF) break;
        if (result != ARCHIVE_OK) {
            ok = false;
            break;
        }
        const char* name = archive_entry_pathname(entry);
        if (!name) {
            ok = false;
            break;
        }
        path_concat(destination, name, target);
        const bool is_dir = archive_entry_filetype(entry) == AE_IFDIR;
        // Lists each entry as it is reached, for example "\tD docs/" or "\tF docs/a.txt".
        mirt_printf("\t%s %s\r\n", is_dir ? "D" : "F", name);
        if (is_dir) {
            ok = path_recursive_create_dir(storage, mirt_string_get_cstr(target)) == 0;
        } else if (archive_entry_filetype(entry) == AE_IFREG) {
            path_extract_dirname(mirt_string_get_cstr(target), parent);
            ok = path_recursive_create_dir(storage, mirt_string_get_cstr(parent)) == 0 &&
                 write_entry(reader, storage, mirt_string_get_cstr(target));
        }
    }
    mirt_string_free(parent);
    mirt_string_free(target);
    return ok;
}

}  // namespace

// Handles `storage extract <archive> <folder>`. The folder may be quoted. A missing folder, a name
// not ending in ".tar" or a failed open all print the same failure line. Otherwise it reports the
// outcome and the elapsed ticks.
void storage_cli_extract(PipeSide*, Storage* storage, const char* path, MirtString* args) {
    MirtString* destination = mirt_string_alloc();
    if (!args_read_probably_quoted_string_and_trim(args, destination) ||
        mirt_string_empty(destination)) {
        // A missing argument is reduced to an empty string, so the empty check below rejects both
        // cases alike.
        mirt_string_set_str(destination, "");
    }
    Source source = {storage_file_alloc(storage), nullptr};
    struct archive* reader = archive_read_new();
    archive_read_support_format_tar(reader);
    // Plain ustar archives; compressed streams are not unpacked here.
    const size_t length = strlen(path);
    // Needs at least one character before the suffix: "a.tar" (length 5) passes, while ".tar"
    // (length 4) fails.
    const bool plain_tar = length > 4 && strcmp(path + length - 4, ".tar") == 0;
    // Short-circuits, so the file is opened only when the name and the destination are acceptable.
    bool opened = plain_tar && !mirt_string_empty(destination) &&
                  storage_file_open(source.file, path, FSAM_READ, FSOM_OPEN_EXISTING);
    if (opened) {
        // The buffer must exist before archive_read_open, which is given read_source as its
        // reader.
        source.buffer = static_cast<uint8_t*>(mirt_malloc(kBlock));
        opened = archive_read_open(reader, &source, nullptr, read_source, nullptr) == ARCHIVE_OK;
    }
    if (!opened) {
        mirt_puts("Failed to open archive\r");
    } else {
        mirt_printf("Unpacking to %s\r\n", mirt_string_get_cstr(destination));
        const uint32_t start = mirt_get_tick();
        const bool ok = unpack(reader, storage, mirt_string_get_cstr(destination));
        mirt_printf("Decompression %s in %lu ticks \r\n", ok ? "success" : "failed",
                    (unsigned long)(mirt_get_tick() - start));
    }
    // Teardown runs on every path, and the reader is freed before the buffer and file it reads
    // from.
    archive_read_free(reader);
    mirt_free(source.buffer);
    storage_file_free(source.file);
    mirt_string_free(destination);
}
