// Streams: a table of operations followed by the implementation's state. Generic calls
// dispatch through the table; a null stream is a programming error.
#pragma once

#include <cstddef>
#include <cstdint>

typedef struct Stream Stream;

typedef enum {
    StreamOffsetFromCurrent = 0,
    StreamOffsetFromStart = 1,
    StreamOffsetFromEnd = 2,
} StreamOffset;

// Writes the inserted data of stream_delete_and_insert into `stream`.
typedef bool (*StreamWriteCB)(Stream* stream, const void* context);

typedef struct {
    void (*free)(Stream* stream);
    bool (*eof)(Stream* stream);
    void (*clean)(Stream* stream);
    bool (*seek)(Stream* stream, int32_t offset, StreamOffset offset_type);
    size_t (*tell)(Stream* stream);
    size_t (*size)(Stream* stream);
    size_t (*write)(Stream* stream, const uint8_t* data, size_t size);
    size_t (*read)(Stream* stream, uint8_t* data, size_t count);
    bool (*delete_and_insert)(Stream* stream, size_t delete_size, StreamWriteCB write_cb,
                              const void* context);
} StreamVTable;

struct Stream {
    const StreamVTable* vtable;
};

void stream_free(Stream* stream);
bool stream_eof(Stream* stream);
void stream_clean(Stream* stream);  // empties the stream
bool stream_seek(Stream* stream, int32_t offset, StreamOffset offset_type);
size_t stream_tell(Stream* stream);
size_t stream_size(Stream* stream);
size_t stream_write(Stream* stream, const uint8_t* data, size_t size);
size_t stream_read(Stream* stream, uint8_t* data, size_t count);
// Replaces `delete_size` bytes at the current position by what `write_cb` writes (may be null).
bool stream_delete_and_insert(Stream* stream, size_t delete_size, StreamWriteCB write_cb,
                              const void* context);
bool stream_rewind(Stream* stream);
size_t stream_write_cstring(Stream* stream, const char* string);

// Copies `size` bytes in 512-byte pieces; stops at the first short read or short write.
size_t stream_copy(Stream* from, Stream* to, size_t size);
// Rewinds both, then copies the whole of `from`; 0 when a rewind fails.
size_t stream_copy_full(Stream* from, Stream* to);
