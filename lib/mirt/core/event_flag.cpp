// Event flags: 24 bits that threads wait on for any or all of a set.
#include "event_flag.h"

#include <new>

#include "check.h"
#include "event_loop_contracts.h"
#include "kernel_i.h"
#include "memmgr.h"

// The flag's state. bits holds the word and is read and written only under the kernel lock;
// changed wakes threads blocked in wait; event_loop_link holds the In and Out items of a loop
// watching the flag.
struct MirtEventFlag {
    MirtKernelCondition changed;
    MirtEventLoopLink event_loop_link;
    uint32_t bits;
};

// Any bit at or above bit 24 fails the check: 0x01000000 crashes, while 0x00800000 passes.
static void event_flag_check_bits(uint32_t flags) {
    mirt_check((flags & ~MIRT_EVENT_FLAG_BITS_MASK) == 0);
}

MirtEventFlag* mirt_event_flag_alloc() {
    mirt_check(!mirt_kernel_is_irq_or_masked());
    // Placement new with () value-initialises the object, so bits starts at 0 and both link items
    // start null.
    return new (mirt_malloc(sizeof(MirtEventFlag))) MirtEventFlag();
}

void mirt_event_flag_free(MirtEventFlag* flag) {
    mirt_check(flag);
    mirt_check(!mirt_kernel_is_irq_or_masked());
    {
        MirtKernelLock lock = mirt_kernel_lock();
        // A flag still watched by a loop would leave that loop's item pointing at freed memory.
        mirt_check(!flag->event_loop_link.item_in && !flag->event_loop_link.item_out);
    }
    // The explicit destructor pairs with the placement new in alloc, before the raw memory goes
    // back to mirt_free.
    flag->~MirtEventFlag();
    mirt_free(flag);
}

static uint32_t event_flag_set_now(MirtEventFlag* flag, uint32_t flags) {
    MirtKernelLock lock = mirt_kernel_lock();
    flag->bits |= flags;
    uint32_t result = flag->bits;
    // Wakes every waiter, since each waits for its own bit set and re-tests its own any/all
    // condition.
    flag->changed.notify_all();
    // After the OR, result holds every requested bit, so In is notified whenever flags is nonzero;
    // setting 0 notifies nothing.
    if (result & flags) mirt_event_loop_link_notify(&flag->event_loop_link, MirtEventLoopEventIn);
    return result;
}

// Matches the timer thread's deferred-call shape: context carries the flag and the second argument
// the bits.
static void event_flag_set_deferred(void* context, uint32_t flags) {
    event_flag_set_now(static_cast<MirtEventFlag*>(context), flags);
}

uint32_t mirt_event_flag_set(MirtEventFlag* flag, uint32_t flags) {
    mirt_check(flag);
    event_flag_check_bits(flags);
    if (mirt_kernel_is_irq_or_masked()) {
        // Interrupt handlers hand the set to the timer thread, which wakes the waiters.
        if (!mirt_kernel_timer_pend_call(event_flag_set_deferred, flag, flags)) {
            return MirtFlagErrorResource;
        }
        // Only the requested bits are known here; the full word is computed later on the timer
        // thread.
        return flags;
    }
    return event_flag_set_now(flag, flags);
}

uint32_t mirt_event_flag_clear(MirtEventFlag* flag, uint32_t flags) {
    mirt_check(flag);
    event_flag_check_bits(flags);
    MirtKernelLock lock = mirt_kernel_lock();
    uint32_t before = flag->bits;
    flag->bits &= ~flags;
    // Out is notified only when the clear changed the word: bits 0x5 cleared with 0x2 return 0x5
    // and notify nothing.
    if (before & flags) mirt_event_loop_link_notify(&flag->event_loop_link, MirtEventLoopEventOut);
    return before;
}

uint32_t mirt_event_flag_get(MirtEventFlag* flag) {
    mirt_check(flag);
    MirtKernelLock lock = mirt_kernel_lock();
    return flag->bits;
}

uint32_t mirt_event_flag_wait(MirtEventFlag* flag, uint32_t flags, uint32_t options,
                              MirtWait timeout) {
    mirt_check(flag);
    mirt_check(!mirt_kernel_is_irq_or_masked());
    event_flag_check_bits(flags);
    bool wait_all = (options & MirtFlagWaitAll) != 0;
    MirtKernelLock lock = mirt_kernel_lock();
    // Evaluated under the lock. With bits 0x3 and flags 0x6, any is met through 0x2, while all
    // needs 0x6 and keeps waiting. With flags 0, all is met at once and any never.
    auto met = [&] {
        uint32_t got = flag->bits & flags;
        return wait_all ? got == flags : got != 0;
    };
    if (!mirt_kernel_wait(flag->changed, lock, timeout, met)) {
        // A zero time-out is a poll, so failure is reported as a resource error rather than a
        // time-out.
        return timeout == 0 ? MirtFlagErrorResource : MirtFlagErrorTimeout;
    }
    uint32_t result = flag->bits;
    if (!(options & MirtFlagNoClear)) flag->bits &= ~flags;
    mirt_event_loop_link_notify(&flag->event_loop_link, MirtEventLoopEventOut);
    return result;
}

static MirtEventLoopLink* event_flag_get_link(MirtEventLoopObject* object) {
    return &static_cast<MirtEventFlag*>(object)->event_loop_link;
}

static bool event_flag_get_level(MirtEventLoopObject* object, MirtEventLoopEvent direction) {
    auto* flag = static_cast<MirtEventFlag*>(object);
    MirtKernelLock lock = mirt_kernel_lock();
    // In means any of the 24 bits is set; Out means the word is not full. Only masked bits are
    // ever ORed in, so bits never exceeds the mask.
    if (direction == MirtEventLoopEventIn) return (flag->bits & MIRT_EVENT_FLAG_BITS_MASK) != 0;
    if (direction == MirtEventLoopEventOut) return flag->bits != MIRT_EVENT_FLAG_BITS_MASK;
    // mirt_crash does not return, so no return value follows.
    mirt_crash("Invalid event loop direction");
}

const MirtEventLoopContract mirt_event_flag_event_loop_contract = {
    .get_link = event_flag_get_link,
    .get_level = event_flag_get_level,
};
