// Byte stream buffers for one writer and one reader at a time, with an event-loop link (In: bytes
// available > 0, Out: space available > 0). A blocked reader is woken once at least
// `trigger_level` bytes are stored.
#pragma once

#include <cstddef>

#include "base.h"

typedef struct MirtStreamBuffer MirtStreamBuffer;

// size non-zero; trigger_level 0 counts as 1 and must not exceed size. Not from an interrupt.
MirtStreamBuffer* mirt_stream_buffer_alloc(size_t size, size_t trigger_level);
// Not from an interrupt; crashes while an event loop watches it.
void mirt_stream_buffer_free(MirtStreamBuffer* buffer);
// Waits up to `timeout` until all `length` bytes fit (from an interrupt not at all), then copies
// as many as fit and returns the count. Notifies In when the stored bytes reach the trigger
// level.
size_t mirt_stream_buffer_send(MirtStreamBuffer* buffer, const void* data, size_t length,
                               MirtWait timeout);
// When the buffer is empty, waits up to `timeout` until the trigger level is reached; then takes
// up to `length` bytes and returns the count. Notifies Out when it took at least one byte.
size_t mirt_stream_buffer_receive(MirtStreamBuffer* buffer, void* data, size_t length,
                                  MirtWait timeout);
size_t mirt_stream_buffer_bytes_available(MirtStreamBuffer* buffer);
size_t mirt_stream_buffer_spaces_available(MirtStreamBuffer* buffer);
// Empties the buffer (only when no reader or writer is blocked on it); false otherwise.
bool mirt_stream_buffer_reset(MirtStreamBuffer* buffer);
