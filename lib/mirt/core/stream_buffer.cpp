// Stream buffers: a byte ring of size + 1 bytes in the same heap block as the buffer.
#include "stream_buffer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "check.h"
#include "event_loop_contracts.h"
#include "kernel_i.h"
#include "memmgr.h"

// storage is a ring of size + 1 bytes. head indexes the oldest stored byte and count (at most
// size) is the number stored. waiters counts threads blocked in send or receive, which stops
// reset.
struct MirtStreamBuffer {
    MirtKernelCondition data_arrived;
    MirtKernelCondition space_freed;
    MirtEventLoopLink event_loop_link;
    size_t size;
    size_t trigger_level;
    size_t head;
    size_t count;
    uint32_t waiters;
    uint8_t* storage;
};

// One block holds the struct and then the ring. For example, size 16 with trigger 0 allocates
// sizeof(MirtStreamBuffer) + 17 bytes, and the trigger level becomes 1.
MirtStreamBuffer* mirt_stream_buffer_alloc(size_t size, size_t trigger_level) {
    mirt_check(!mirt_kernel_is_irq_or_masked());
    mirt_check(size > 0);
    if (trigger_level == 0) trigger_level = 1;
    mirt_check(trigger_level <= size);
    void* block = mirt_malloc(sizeof(MirtStreamBuffer) + size + 1);
    auto* buffer = new (block) MirtStreamBuffer();
    buffer->size = size;
    buffer->trigger_level = trigger_level;
    buffer->storage = static_cast<uint8_t*>(block) + sizeof(MirtStreamBuffer);
    return buffer;
}

void mirt_stream_buffer_free(MirtStreamBuffer* buffer) {
    mirt_check(buffer);
    mirt_check(!mirt_kernel_is_irq_or_masked());
    {
        MirtKernelLock lock = mirt_kernel_lock();
        mirt_check(!buffer->event_loop_link.item_in && !buffer->event_loop_link.item_out);
    }
    buffer->~MirtStreamBuffer();
    mirt_free(buffer);
}

size_t mirt_stream_buffer_send(MirtStreamBuffer* buffer, const void* data, size_t length,
                               MirtWait timeout) {
    mirt_check(buffer);
    mirt_check(data || length == 0);
    // From an interrupt or with interrupts masked, the send never blocks.
    if (mirt_kernel_is_irq_or_masked()) timeout = 0;
    MirtKernelLock lock = mirt_kernel_lock();
    // Capping the wait target at size means a request longer than the buffer waits for the buffer
    // to be empty, not for ever.
    size_t wanted = std::min(length, buffer->size);
    buffer->waiters++;
    // The wait's result is ignored. After a time-out the send still copies as much as fits,
    // possibly nothing.
    mirt_kernel_wait(buffer->space_freed, lock, timeout,
                     [&] { return buffer->size - buffer->count >= wanted; });
    buffer->waiters--;
    size_t sent = std::min(length, buffer->size - buffer->count);
    const auto* bytes = static_cast<const uint8_t*>(data);
    size_t ring = buffer->size + 1;
    // The write position is one past the newest byte. For example, size 8 (ring 9), head 7 and
    // count 1 give tail 8. Sending 3 bytes then copies 1 byte at index 8 and 2 at index 0, ending
    // with tail 2.
    size_t tail = (buffer->head + buffer->count) % ring;
    for (size_t done = 0; done < sent;) {
        size_t chunk = std::min(sent - done, ring - tail);
        memcpy(buffer->storage + tail, bytes + done, chunk);
        done += chunk;
        tail = (tail + chunk) % ring;
    }
    buffer->count += sent;
    // Waiting readers are woken on any new byte, since each re-checks the trigger predicate. The
    // event loop hears In only once count reaches trigger_level.
    if (sent > 0) {
        buffer->data_arrived.notify_all();
        if (buffer->count >= buffer->trigger_level) {
            mirt_event_loop_link_notify(&buffer->event_loop_link, MirtEventLoopEventIn);
        }
    }
    return sent;
}

size_t mirt_stream_buffer_receive(MirtStreamBuffer* buffer, void* data, size_t length,
                                  MirtWait timeout) {
    mirt_check(buffer);
    mirt_check(data || length == 0);
    // From an interrupt or with interrupts masked, the receive never blocks.
    if (mirt_kernel_is_irq_or_masked()) timeout = 0;
    MirtKernelLock lock = mirt_kernel_lock();
    // The receive waits only on an empty buffer. If even one byte is stored it returns that at
    // once, below the trigger level too. After a time-out it takes whatever is there, possibly
    // nothing.
    if (buffer->count == 0) {
        buffer->waiters++;
        mirt_kernel_wait(buffer->data_arrived, lock, timeout,
                         [&] { return buffer->count >= buffer->trigger_level; });
        buffer->waiters--;
    }
    size_t taken = std::min(length, buffer->count);
    auto* bytes = static_cast<uint8_t*>(data);
    size_t ring = buffer->size + 1;
    // The read is split at the end of the ring. For example, ring 9, head 8 and taking 3 bytes
    // copies index 8 and then indexes 0 to 1, leaving head at 2.
    for (size_t done = 0; done < taken;) {
        size_t chunk = std::min(taken - done, ring - buffer->head);
        memcpy(bytes + done, buffer->storage + buffer->head, chunk);
        done += chunk;
        buffer->head = (buffer->head + chunk) % ring;
    }
    buffer->count -= taken;
    // Freed space wakes every blocked writer, each of which re-checks whether its wanted bytes
    // fit.
    if (taken > 0) {
        buffer->space_freed.notify_all();
        mirt_event_loop_link_notify(&buffer->event_loop_link, MirtEventLoopEventOut);
    }
    return taken;
}

size_t mirt_stream_buffer_bytes_available(MirtStreamBuffer* buffer) {
    mirt_check(buffer);
    MirtKernelLock lock = mirt_kernel_lock();
    return buffer->count;
}

size_t mirt_stream_buffer_spaces_available(MirtStreamBuffer* buffer) {
    mirt_check(buffer);
    MirtKernelLock lock = mirt_kernel_lock();
    return buffer->size - buffer->count;
}

bool mirt_stream_buffer_reset(MirtStreamBuffer* buffer) {
    mirt_check(buffer);
    MirtKernelLock lock = mirt_kernel_lock();
    // With any thread blocked in send or receive, the buffer is left unchanged and false is
    // returned.
    if (buffer->waiters > 0) return false;
    bool had_data = buffer->count > 0;
    buffer->head = 0;
    buffer->count = 0;
    // Out is notified only when emptying actually freed space.
    if (had_data) mirt_event_loop_link_notify(&buffer->event_loop_link, MirtEventLoopEventOut);
    return true;
}

static MirtEventLoopLink* stream_buffer_get_link(MirtEventLoopObject* object) {
    return &static_cast<MirtStreamBuffer*>(object)->event_loop_link;
}

// In is true on any stored byte, regardless of trigger_level. Out is true while count is below
// size. Any other direction crashes.
static bool stream_buffer_get_level(MirtEventLoopObject* object, MirtEventLoopEvent direction) {
    auto* buffer = static_cast<MirtStreamBuffer*>(object);
    MirtKernelLock lock = mirt_kernel_lock();
    if (direction == MirtEventLoopEventIn) return buffer->count > 0;
    if (direction == MirtEventLoopEventOut) return buffer->count < buffer->size;
    mirt_crash("Invalid event loop direction");
}

const MirtEventLoopContract mirt_stream_buffer_event_loop_contract = {
    .get_link = stream_buffer_get_link,
    .get_level = stream_buffer_get_level,
};
