// Kernel software timers: a callback and its context around the kernel's timer control block.
#include "timer.h"

#include "check.h"
#include "event_flag.h"
#include "kernel.h"
#include "kernel_i.h"
#include "memmgr.h"

// The kernel timer is embedded, and its context is this object, so timer_expired can find the user
// callback and context again.
struct MirtTimer {
    MirtKernelTimer timer;
    MirtTimerCallback cb_func;
    void* cb_context;
};

// Runs on the kernel timer thread.
static void timer_expired(void* context) {
    auto* timer = static_cast<MirtTimer*>(context);
    timer->cb_func(timer->cb_context);
}

MirtTimer* mirt_timer_alloc(MirtTimerCallback callback, MirtTimerType type, void* context) {
    mirt_check(!mirt_kernel_is_irq_or_masked());
    mirt_check(callback);
    mirt_check(type == MirtTimerTypeOnce || type == MirtTimerTypePeriodic);
    auto* timer = mirt_new_zeroed<MirtTimer>();
    timer->cb_func = callback;
    timer->cb_context = context;
    mirt_kernel_timer_init(&timer->timer, timer_expired, timer, type == MirtTimerTypePeriodic);
    return timer;
}

// Deinit comes first so the timer cannot fire again. The flush then ensures that any expiry
// already handed to the timer thread has finished before the memory is freed. The timer-thread
// check exists because that thread could not process the marker it would be waiting for.
void mirt_timer_free(MirtTimer* timer) {
    mirt_check(timer);
    mirt_check(!mirt_kernel_is_irq_or_masked());
    mirt_check(!mirt_kernel_is_timer_thread());
    mirt_kernel_timer_deinit(&timer->timer);
    mirt_timer_flush();
    mirt_free(timer);
}

// Crashes on 0 or the forever value; otherwise always returns MirtStatusOk.
MirtStatus mirt_timer_start(MirtTimer* timer, uint32_t ticks) {
    mirt_check(timer);
    mirt_check(ticks > 0 && ticks != MirtWaitForever);
    mirt_kernel_timer_start(&timer->timer, ticks);
    return MirtStatusOk;
}

MirtStatus mirt_timer_stop(MirtTimer* timer) {
    mirt_check(timer);
    mirt_kernel_timer_stop(&timer->timer);
    return MirtStatusOk;
}

bool mirt_timer_is_running(MirtTimer* timer) {
    mirt_check(timer);
    return mirt_kernel_timer_is_active(&timer->timer);
}

// Runs on the timer thread once earlier queued work is done, and sets bit 1 to release the waiter.
static void timer_flush_mark(void* context, uint32_t) {
    mirt_event_flag_set(static_cast<MirtEventFlag*>(context), 1);
}

// Each call makes its own event flag, so concurrent flushes do not wake one another. The pend_call
// and the wait are both checked, so a failure to queue or an unexpected result crashes instead of
// returning early.
void mirt_timer_flush() {
    mirt_check(!mirt_kernel_is_irq_or_masked());
    mirt_check(!mirt_kernel_is_timer_thread());
    MirtEventFlag* done = mirt_event_flag_alloc();
    mirt_check(mirt_kernel_timer_pend_call(timer_flush_mark, done, 0));
    mirt_check(mirt_event_flag_wait(done, 1, MirtFlagWaitAny, MirtWaitForever) == 1);
    mirt_event_flag_free(done);
}
