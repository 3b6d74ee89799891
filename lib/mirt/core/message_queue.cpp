// Message queues: a ring of fixed-size slots in the same heap block as the queue.
#include "message_queue.h"

#include <cstring>
#include <new>

#include "check.h"
#include "event_loop_contracts.h"
#include "kernel_i.h"
#include "memmgr.h"

// The queue header and its slots share one heap block, with storage starting just past the struct.
// `head` is the oldest slot and `count` the number stored, so the next free slot is (head + count)
// % capacity.
struct MirtMessageQueue {
    MirtKernelCondition not_empty;
    MirtKernelCondition not_full;
    MirtEventLoopLink event_loop_link;
    uint32_t capacity;
    uint32_t msg_size;
    uint32_t head;
    uint32_t count;
    uint8_t* storage;
};

MirtMessageQueue* mirt_message_queue_alloc(uint32_t msg_count, uint32_t msg_size) {
    mirt_check(!mirt_kernel_is_irq_or_masked());
    mirt_check(msg_count > 0 && msg_size > 0);
    size_t bytes = size_t(msg_count) * size_t(msg_size);
    // Dividing the product back detects size_t overflow before allocating.
    mirt_check(bytes / msg_count == msg_size);
    void* block = mirt_malloc(sizeof(MirtMessageQueue) + bytes);
    // Placement new constructs the conditions and the link inside the block. mirt_malloc's zero
    // fill together with value-initialisation leaves head and count at 0.
    auto* queue = new (block) MirtMessageQueue();
    queue->capacity = msg_count;
    queue->msg_size = msg_size;
    queue->storage = static_cast<uint8_t*>(block) + sizeof(MirtMessageQueue);
    return queue;
}

void mirt_message_queue_free(MirtMessageQueue* queue) {
    mirt_check(queue);
    mirt_check(!mirt_kernel_is_irq_or_masked());
    {
        MirtKernelLock lock = mirt_kernel_lock();
        // The queue must be detached from any event loop in both directions. This is checked under
        // the kernel lock so the link cannot change during the check.
        mirt_check(!queue->event_loop_link.item_in && !queue->event_loop_link.item_out);
    }
    // Placement new means the destructor must run explicitly before the block is freed.
    queue->~MirtMessageQueue();
    mirt_free(queue);
}

MirtStatus mirt_message_queue_put(MirtMessageQueue* queue, const void* message, MirtWait timeout) {
    mirt_check(queue);
    bool from_isr = mirt_kernel_is_irq_or_masked();
    // From an interrupt only non-blocking calls are allowed. A full queue then reports Resource
    // when the timeout is 0 and Timeout otherwise.
    if (!message || (from_isr && timeout != 0)) return MirtStatusErrorParameter;
    MirtKernelLock lock = mirt_kernel_lock();
    if (!mirt_kernel_wait(queue->not_full, lock, timeout,
                          [&] { return queue->count < queue->capacity; })) {
        return timeout == 0 ? MirtStatusErrorResource : MirtStatusErrorTimeout;
    }
    // With capacity 4, head 3 and count 2, the new message goes to slot (3 + 2) % 4 = 1.
    uint32_t tail = (queue->head + queue->count) % queue->capacity;
    memcpy(queue->storage + size_t(tail) * queue->msg_size, message, queue->msg_size);
    queue->count++;
    // Wakes one waiting getter, then tells the event loop that the queue is readable.
    queue->not_empty.notify_one();
    mirt_event_loop_link_notify(&queue->event_loop_link, MirtEventLoopEventIn);
    return MirtStatusOk;
}

MirtStatus mirt_message_queue_get(MirtMessageQueue* queue, void* message, MirtWait timeout) {
    mirt_check(queue);
    bool from_isr = mirt_kernel_is_irq_or_masked();
    if (!message || (from_isr && timeout != 0)) return MirtStatusErrorParameter;
    MirtKernelLock lock = mirt_kernel_lock();
    if (!mirt_kernel_wait(queue->not_empty, lock, timeout, [&] { return queue->count > 0; })) {
        return timeout == 0 ? MirtStatusErrorResource : MirtStatusErrorTimeout;
    }
    memcpy(message, queue->storage + size_t(queue->head) * queue->msg_size, queue->msg_size);
    // The head wraps to slot 0 after the last slot.
    queue->head = (queue->head + 1) % queue->capacity;
    queue->count--;
    queue->not_full.notify_one();
    mirt_event_loop_link_notify(&queue->event_loop_link, MirtEventLoopEventOut);
    return MirtStatusOk;
}

uint32_t mirt_message_queue_get_capacity(MirtMessageQueue* queue) {
    mirt_check(queue);
    return queue->capacity;
}

uint32_t mirt_message_queue_get_message_size(MirtMessageQueue* queue) {
    mirt_check(queue);
    return queue->msg_size;
}

uint32_t mirt_message_queue_get_count(MirtMessageQueue* queue) {
    mirt_check(queue);
    MirtKernelLock lock = mirt_kernel_lock();
    return queue->count;
}

uint32_t mirt_message_queue_get_space(MirtMessageQueue* queue) {
    mirt_check(queue);
    MirtKernelLock lock = mirt_kernel_lock();
    return queue->capacity - queue->count;
}

MirtStatus mirt_message_queue_reset(MirtMessageQueue* queue) {
    mirt_check(queue);
    if (mirt_kernel_is_irq_or_masked()) return MirtStatusErrorISR;
    MirtKernelLock lock = mirt_kernel_lock();
    queue->head = 0;
    queue->count = 0;
    // Every slot is free now, so all waiting putters are woken. Getters are not woken, since
    // nothing is stored.
    queue->not_full.notify_all();
    mirt_event_loop_link_notify(&queue->event_loop_link, MirtEventLoopEventOut);
    return MirtStatusOk;
}

static MirtEventLoopLink* message_queue_get_link(MirtEventLoopObject* object) {
    return &static_cast<MirtMessageQueue*>(object)->event_loop_link;
}

// For the event loop, In means at least one message is stored and Out means at least one slot is
// free. Any other direction crashes.
static bool message_queue_get_level(MirtEventLoopObject* object, MirtEventLoopEvent direction) {
    auto* queue = static_cast<MirtMessageQueue*>(object);
    MirtKernelLock lock = mirt_kernel_lock();
    if (direction == MirtEventLoopEventIn) return queue->count > 0;
    if (direction == MirtEventLoopEventOut) return queue->count < queue->capacity;
    mirt_crash("Invalid event loop direction");
}

const MirtEventLoopContract mirt_message_queue_event_loop_contract = {
    .get_link = message_queue_get_link,
    .get_level = message_queue_get_level,
};
