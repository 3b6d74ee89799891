/*
 * Brings up the runtime in a fixed order: the kernel with tasks held, then the crash handler,
 * threads, log and recording. mirt_run starts the scheduler, mirt_background scrubs threads, and a
 * return from either one is treated as a crash.
 */
#include "mirt/mirt.h"

#include "mirt/core/check.h"
#include "mirt/core/kernel.h"
#include "mirt/core/log.h"
#include "mirt/core/record.h"
#include "mirt/core/thread.h"

// Only before the scheduler runs and outside interrupts, as the checks enforce.
void mirt_init() {
    mirt_check(!mirt_kernel_is_irq_or_masked());
    mirt_check(!mirt_kernel_is_running());
    mirt_kernel_init();
    // As on the device, no task runs before the scheduler starts.
    mirt_kernel_hold_tasks();
    mirt_crash_install_abort_handler();
    mirt_thread_init();
    mirt_log_init();
    mirt_record_init();
}

void mirt_run() {
    mirt_check(!mirt_kernel_is_irq_or_masked());
    mirt_check(!mirt_kernel_is_running());
    mirt_kernel_start_scheduler();
    mirt_crash("Kernel is Dead");
}

void mirt_background() {
    mirt_thread_scrub();
    mirt_crash("Kernel is Dead");
}
