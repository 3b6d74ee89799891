/*
 * Generic stream calls that forward to the operation table stored at the start of each stream,
 * plus copy helpers built only on the generic read, write, seek and size calls.
 */
#include "toolbox/stream.h"

#include <algorithm>
#include <cstring>

#include "mirt/core/check.h"

namespace {

constexpr size_t kCopyPiece = 512;

// Every dispatch goes through here, so a null stream or one without a table stops at the check
// instead of calling through null.
const StreamVTable* table(Stream* stream) {
    mirt_check(stream);
    mirt_check(stream->vtable);
    return stream->vtable;
}

}  // namespace

void stream_free(Stream* stream) {
    table(stream)->free(stream);
}

bool stream_eof(Stream* stream) {
    return table(stream)->eof(stream);
}

void stream_clean(Stream* stream) {
    table(stream)->clean(stream);
}

bool stream_seek(Stream* stream, int32_t offset, StreamOffset offset_type) {
    return table(stream)->seek(stream, offset, offset_type);
}

size_t stream_tell(Stream* stream) {
    return table(stream)->tell(stream);
}

size_t stream_size(Stream* stream) {
    return table(stream)->size(stream);
}

size_t stream_write(Stream* stream, const uint8_t* data, size_t size) {
    return table(stream)->write(stream, data, size);
}

size_t stream_read(Stream* stream, uint8_t* data, size_t count) {
    return table(stream)->read(stream, data, count);
}

bool stream_delete_and_insert(Stream* stream, size_t delete_size, StreamWriteCB write_cb,
                              const void* context) {
    return table(stream)->delete_and_insert(stream, delete_size, write_cb, context);
}

bool stream_rewind(Stream* stream) {
    return stream_seek(stream, 0, StreamOffsetFromStart);
}

size_t stream_write_cstring(Stream* stream, const char* string) {
    mirt_check(string);
    return stream_write(stream, reinterpret_cast<const uint8_t*>(string), strlen(string));
}

size_t stream_copy(Stream* from, Stream* to, size_t size) {
    uint8_t buffer[kCopyPiece];
    size_t copied = 0;
    while (copied < size) {
        // The last piece is shortened: copying 1200 bytes takes pieces of 512, 512 and 176.
        const size_t want = std::min(kCopyPiece, size - copied);
        const size_t got = stream_read(from, buffer, want);
        const size_t put = stream_write(to, buffer, got);
        // Counts bytes written rather than read, so after a short write the count is what actually
        // reached `to`.
        copied += put;
        if (got < want || put < got) break;
    }
    return copied;
}

size_t stream_copy_full(Stream* from, Stream* to) {
    if (!stream_rewind(from) || !stream_rewind(to)) return 0;
    // The size is taken after the rewind, so the whole of `from` is copied whatever its previous
    // position was.
    return stream_copy(from, to, stream_size(from));
}
