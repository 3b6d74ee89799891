/*
 * Implements the generic stream interface over a single storage File. Each vtable function checks
 * the stream, casts it back to FileStream and forwards to the matching storage file call.
 * file_stream_alloc creates the handle, file_stream_open must succeed before reads or writes do
 * anything, and freeing the stream frees the handle. Delete-and-insert rebuilds the content in a
 * temporary scratch file on external storage and then copies it back over the original.
 */
#include "toolbox/file_stream.h"

#include <algorithm>

#include "mirt/core/check.h"
#include "mirt/core/memmgr.h"
#include "mirt/core/string.h"

namespace {

typedef struct {
    // Must stay the first member: the casts between Stream* and FileStream* depend on it.
    Stream stream_base;
    Storage* storage;
    // Owned by the stream and released by fs_free.
    File* file;
} FileStream;

extern const StreamVTable kFileStreamVTable;

FileStream* file_stream(Stream* stream) {
    mirt_check(stream);
    // Only streams made by file_stream_alloc carry this vtable, so any other stream fails the
    // check instead of being cast.
    mirt_check(stream->vtable == &kFileStreamVTable);
    return reinterpret_cast<FileStream*>(stream);
}

void fs_free(Stream* stream) {
    FileStream* instance = file_stream(stream);
    storage_file_free(instance->file);
    mirt_free(instance);
}

bool fs_eof(Stream* stream) {
    return storage_file_eof(file_stream(stream)->file);
}

// The target is computed in 64 bits so negative offsets and large sums don't wrap, then clamped. A
// target outside 0..size moves to the nearest end and returns false. For example, with size 100,
// position 90 and offset +20 the target is 110, so the file seeks to 100 and the call returns
// false.
bool fs_seek(Stream* stream, int32_t offset, StreamOffset offset_type) {
    FileStream* instance = file_stream(stream);
    const int64_t size = (int64_t)storage_file_size(instance->file);
    int64_t target = offset;
    if (offset_type == StreamOffsetFromEnd) {
        target = size + offset;
    } else if (offset_type == StreamOffsetFromCurrent) {
        target = (int64_t)storage_file_tell(instance->file) + offset;
    }
    if (target < 0) {
        storage_file_seek(instance->file, 0, true);
        return false;
    }
    if (target > size) {
        storage_file_seek(instance->file, (uint32_t)size, true);
        return false;
    }
    return storage_file_seek(instance->file, (uint32_t)target, true);
}

void fs_clean(Stream* stream) {
    FileStream* instance = file_stream(stream);
    // Rewinding first makes the truncate cut at 0, which empties the file.
    storage_file_seek(instance->file, 0, true);
    storage_file_truncate(instance->file);
}

size_t fs_tell(Stream* stream) {
    return (size_t)storage_file_tell(file_stream(stream)->file);
}

size_t fs_size(Stream* stream) {
    return (size_t)storage_file_size(file_stream(stream)->file);
}

size_t fs_write(Stream* stream, const uint8_t* data, size_t size) {
    return storage_file_write(file_stream(stream)->file, data, size);
}

size_t fs_read(Stream* stream, uint8_t* data, size_t count) {
    return storage_file_read(file_stream(stream)->file, data, count);
}

// Replaces delete_size bytes at the current position with whatever write_cb writes, leaving the
// position just after the inserted data. For example, with size 10, position 4, delete 3 and 5
// bytes written, scratch receives bytes 0..3, the 5 new bytes, then bytes 7..9, 12 in all. These
// are copied back and the stream seeks to 9.
bool fs_delete_and_insert(Stream* stream, size_t delete_size, StreamWriteCB write_cb,
                          const void* context) {
    FileStream* instance = file_stream(stream);
    Storage* storage = instance->storage;
    char name[256];
    // Asks storage for a scratch name that doesn't clash with an existing file.
    storage_get_next_filename(storage, STORAGE_EXT_PATH_PREFIX, ".scratch", ".pad", name, 255);
    MirtString* scratch_path = mirt_string_alloc_printf(EXT_PATH("%s.pad"), name);
    Stream* scratch = file_stream_alloc(storage);
    bool result = false;
    do {
        // FSOM_CREATE_NEW makes this open fail if the file already exists, which ends the call
        // with false.
        if (!file_stream_open(scratch, mirt_string_get_cstr(scratch_path), FSAM_READ_WRITE,
                              FSOM_CREATE_NEW)) {
            break;
        }
        const size_t position = stream_tell(stream);
        const size_t size = stream_size(stream);
        // The head.
        if (!stream_rewind(stream) || stream_copy(stream, scratch, position) != position) break;
        // The inserted data.
        if (write_cb && !write_cb(scratch, context)) break;
        const size_t new_position = stream_tell(scratch);
        // The tail after the deleted bytes.
        const size_t skip = std::min(delete_size, size - position);
        if (!stream_seek(stream, (int32_t)(position + skip), StreamOffsetFromStart)) break;
        const size_t tail = size - position - skip;
        if (stream_copy(stream, scratch, tail) != tail) break;
        // Back into the original.
        const size_t total = stream_size(scratch);
        if (!stream_rewind(scratch) || !stream_rewind(stream)) break;
        if (stream_copy(scratch, stream, total) != total) break;
        // Needed when the result is shorter than the original, so the old trailing bytes are cut
        // off at the position the copy ended.
        if (!storage_file_truncate(instance->file)) break;
        result = stream_seek(stream, (int32_t)new_position, StreamOffsetFromStart);
    } while (false);
    // Runs on every path out of the do-while, so the scratch stream is freed and its file removed
    // whether or not the rebuild succeeded.
    stream_free(scratch);
    storage_common_remove(storage, mirt_string_get_cstr(scratch_path));
    mirt_string_free(scratch_path);
    return result;
}

// Entries must follow the field order of StreamVTable.
const StreamVTable kFileStreamVTable = {
    fs_free, fs_eof, fs_clean, fs_seek, fs_tell, fs_size, fs_write, fs_read, fs_delete_and_insert,
};

}  // namespace

Stream* file_stream_alloc(Storage* storage) {
    mirt_check(storage);
    FileStream* instance = mirt_new_zeroed<FileStream>();
    instance->stream_base.vtable = &kFileStreamVTable;
    instance->storage = storage;
    instance->file = storage_file_alloc(storage);
    return &instance->stream_base;
}

bool file_stream_open(Stream* stream, const char* path, FS_AccessMode access_mode,
                      FS_OpenMode open_mode) {
    return storage_file_open(file_stream(stream)->file, path, access_mode, open_mode);
}

bool file_stream_close(Stream* stream) {
    FileStream* instance = file_stream(stream);
    // Closing a handle that isn't open counts as success.
    if (!storage_file_is_open(instance->file)) return true;
    return storage_file_close(instance->file);
}

FS_Error file_stream_get_error(Stream* stream) {
    return storage_file_get_error(file_stream(stream)->file);
}
