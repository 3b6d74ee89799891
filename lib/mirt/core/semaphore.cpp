// Counting and binary semaphores.
#include "semaphore.h"

#include <new>

#include "check.h"
#include "event_loop_contracts.h"
#include "kernel_i.h"
#include "memmgr.h"

// count stays between 0 and max_count. Acquirers wait on available under the kernel lock.
struct MirtSemaphore {
    MirtKernelCondition available;
    MirtEventLoopLink event_loop_link;
    uint32_t max_count;
    uint32_t count;
};

// Value-initialization gives empty condition and link members before the two counts are set.
MirtSemaphore* mirt_semaphore_alloc(uint32_t max_count, uint32_t initial_count) {
    mirt_check(!mirt_kernel_is_irq_or_masked());
    mirt_check(max_count >= 1);
    mirt_check(initial_count <= max_count);
    auto* semaphore = new (mirt_malloc(sizeof(MirtSemaphore))) MirtSemaphore();
    semaphore->max_count = max_count;
    semaphore->count = initial_count;
    return semaphore;
}

// The link must have no event-loop items. The destructor runs explicitly because the block came
// from mirt_malloc.
void mirt_semaphore_free(MirtSemaphore* semaphore) {
    mirt_check(semaphore);
    mirt_check(!mirt_kernel_is_irq_or_masked());
    {
        MirtKernelLock lock = mirt_kernel_lock();
        mirt_check(!semaphore->event_loop_link.item_in && !semaphore->event_loop_link.item_out);
    }
    semaphore->~MirtSemaphore();
    mirt_free(semaphore);
}

MirtStatus mirt_semaphore_acquire(MirtSemaphore* semaphore, MirtWait timeout) {
    mirt_check(semaphore);
    // From an interrupt or with interrupts masked, only a non-blocking try is allowed; any other
    // time-out returns -4 at once.
    if (mirt_kernel_is_irq_or_masked() && timeout != 0) return MirtStatusErrorParameter;
    MirtKernelLock lock = mirt_kernel_lock();
    // The wait ends only when count is above zero. A failed wait gives -3 for a zero time-out and
    // -2 otherwise.
    if (!mirt_kernel_wait(semaphore->available, lock, timeout,
                          [&] { return semaphore->count > 0; })) {
        return timeout == 0 ? MirtStatusErrorResource : MirtStatusErrorTimeout;
    }
    // The decrement happens under the same lock that confirmed the count, so two acquirers cannot
    // both take the last unit.
    semaphore->count--;
    mirt_event_loop_link_notify(&semaphore->event_loop_link, MirtEventLoopEventOut);
    return MirtStatusOk;
}

MirtStatus mirt_semaphore_release(MirtSemaphore* semaphore) {
    mirt_check(semaphore);
    MirtKernelLock lock = mirt_kernel_lock();
    // A full semaphore rejects the release and changes nothing. For example, a binary semaphore
    // (max 1) already at 1 returns -3.
    if (semaphore->count == semaphore->max_count) return MirtStatusErrorResource;
    semaphore->count++;
    // One unit was added, so one waiter is woken.
    semaphore->available.notify_one();
    mirt_event_loop_link_notify(&semaphore->event_loop_link, MirtEventLoopEventIn);
    return MirtStatusOk;
}

uint32_t mirt_semaphore_get_count(MirtSemaphore* semaphore) {
    mirt_check(semaphore);
    MirtKernelLock lock = mirt_kernel_lock();
    return semaphore->count;
}

uint32_t mirt_semaphore_get_space(MirtSemaphore* semaphore) {
    mirt_check(semaphore);
    MirtKernelLock lock = mirt_kernel_lock();
    return semaphore->max_count - semaphore->count;
}

static MirtEventLoopLink* semaphore_get_link(MirtEventLoopObject* object) {
    return &static_cast<MirtSemaphore*>(object)->event_loop_link;
}

// In is true when an acquire would succeed (count above 0). Out is true when a release would
// succeed (count below max_count). Any other direction crashes.
static bool semaphore_get_level(MirtEventLoopObject* object, MirtEventLoopEvent direction) {
    auto* semaphore = static_cast<MirtSemaphore*>(object);
    MirtKernelLock lock = mirt_kernel_lock();
    if (direction == MirtEventLoopEventIn) return semaphore->count > 0;
    if (direction == MirtEventLoopEventOut) return semaphore->count < semaphore->max_count;
    mirt_crash("Invalid event loop direction");
}

const MirtEventLoopContract mirt_semaphore_event_loop_contract = {
    .get_link = semaphore_get_link,
    .get_level = semaphore_get_level,
};
