// Mutexes with a recorded holder; recursive ones count their depth. No priority inheritance:
// host threads have no priorities to raise.
#include "mutex.h"

#include <new>

#include "check.h"
#include "event_loop_contracts.h"
#include "kernel.h"
#include "kernel_i.h"
#include "memmgr.h"

// owner is null while the mutex is free, and depth counts the holder's nested acquires. Blocked
// acquirers wait on released under the kernel lock.
struct MirtMutex {
    MirtKernelCondition released;
    MirtEventLoopLink event_loop_link;
    MirtMutexType type;
    MirtThreadId owner;
    uint32_t depth;
};

// The placement new value-initializes the struct, so a new mutex starts free with depth 0 and no
// event-loop items.
MirtMutex* mirt_mutex_alloc(MirtMutexType type) {
    mirt_check(!mirt_kernel_is_irq_or_masked());
    mirt_check(type == MirtMutexTypeNormal || type == MirtMutexTypeRecursive);
    auto* mutex = new (mirt_malloc(sizeof(MirtMutex))) MirtMutex();
    mutex->type = type;
    return mutex;
}

// The link is checked under the kernel lock so no event-loop item still points at it. The explicit
// destructor call is needed because the memory came from mirt_malloc, not new.
void mirt_mutex_free(MirtMutex* mutex) {
    mirt_check(mutex);
    mirt_check(!mirt_kernel_is_irq_or_masked());
    {
        MirtKernelLock lock = mirt_kernel_lock();
        mirt_check(!mutex->event_loop_link.item_in && !mutex->event_loop_link.item_out);
    }
    mutex->~MirtMutex();
    mirt_free(mutex);
}

MirtStatus mirt_mutex_acquire(MirtMutex* mutex, MirtWait timeout) {
    mirt_check(mutex);
    if (mirt_kernel_is_irq_or_masked()) return MirtStatusErrorISR;
    MirtThreadId self = mirt_kernel_task_current();
    MirtKernelLock lock = mirt_kernel_lock();
    // A recursive holder re-enters without waiting. It only raises depth and reports Out again.
    if (mutex->owner == self && mutex->type == MirtMutexTypeRecursive) {
        mutex->depth++;
        mirt_event_loop_link_notify(&mutex->event_loop_link, MirtEventLoopEventOut);
        return MirtStatusOk;
    }
    // Taking a plain mutex twice can only time out; without a time-out it would hang for ever.
    mirt_check(!(mutex->owner == self && timeout == MirtWaitForever));
    // The predicate makes the wait end only when the mutex is free. A false result means the
    // time-out passed: a zero time-out gives -3 and any other gives -2. A plain holder asking
    // again with a finite time-out always ends here.
    if (!mirt_kernel_wait(mutex->released, lock, timeout,
                          [&] { return mutex->owner == nullptr; })) {
        return timeout == 0 ? MirtStatusErrorResource : MirtStatusErrorTimeout;
    }
    mutex->owner = self;
    mutex->depth = 1;
    mirt_event_loop_link_notify(&mutex->event_loop_link, MirtEventLoopEventOut);
    return MirtStatusOk;
}

MirtStatus mirt_mutex_release(MirtMutex* mutex) {
    mirt_check(mutex);
    if (mirt_kernel_is_irq_or_masked()) return MirtStatusErrorISR;
    MirtThreadId self = mirt_kernel_task_current();
    MirtKernelLock lock = mirt_kernel_lock();
    // A depth of 0 cannot be released, even by a thread recorded as owner.
    if (mutex->owner != self || mutex->depth == 0) return MirtStatusErrorResource;
    // Only the last matching release frees the mutex. For example, a recursive mutex taken twice
    // goes from depth 2 to 1 with no notice. The next release goes from 1 to 0, clears the owner,
    // wakes one waiter and notifies In.
    if (--mutex->depth == 0) {
        mutex->owner = nullptr;
        mutex->released.notify_one();
        mirt_event_loop_link_notify(&mutex->event_loop_link, MirtEventLoopEventIn);
    }
    return MirtStatusOk;
}

MirtThreadId mirt_mutex_get_owner(MirtMutex* mutex) {
    mirt_check(mutex);
    MirtKernelLock lock = mirt_kernel_lock();
    return mutex->owner;
}

static MirtEventLoopLink* mutex_get_link(MirtEventLoopObject* object) {
    return &static_cast<MirtMutex*>(object)->event_loop_link;
}

// The level reflects the current owner: In is true while the mutex is free, Out while it is held.
// Any other direction crashes.
static bool mutex_get_level(MirtEventLoopObject* object, MirtEventLoopEvent direction) {
    auto* mutex = static_cast<MirtMutex*>(object);
    MirtKernelLock lock = mirt_kernel_lock();
    if (direction == MirtEventLoopEventIn) return mutex->owner == nullptr;
    if (direction == MirtEventLoopEventOut) return mutex->owner != nullptr;
    mirt_crash("Invalid event loop direction");
}

// The event loop uses these two hooks to reach the embedded link and to poll the level of a
// watched mutex.
const MirtEventLoopContract mirt_mutex_event_loop_contract = {
    .get_link = mutex_get_link,
    .get_level = mutex_get_level,
};
