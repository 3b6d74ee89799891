// The kernel port: tasks, notifications, critical sections, software timers and time over POSIX
// threads. Only the core runtime includes this header; everything else uses threads and
// primitives.
//
// How the port stands in for the device's kernel:
// - A task is a POSIX thread. Its control block lives inside the object that owns it (a
//   MirtThread embeds one), so the task handle is that object's address. The port keeps its own
//   bookkeeping behind `priv` in host memory (not in the firmware heap).
// - Stacks: every task runs on its own mmap'd stack with a guard page below it. Host code needs
//   far more stack than the device's, so the real stack is the requested size times
//   MIRT_KERNEL_STACK_SCALE (at least MIRT_KERNEL_STACK_MIN bytes; both larger under ASan and
//   TSan). The stack is painted before the thread starts; the high-water mark is found by
//   scanning for the first overwritten byte, measured from where the task's entry began (what
//   the C library keeps at the top of a thread's stack does not count) and reported divided by
//   MIRT_KERNEL_STACK_SCALE, so figures read against the size the firmware asked for.
// - Priorities (0..31, higher first) are stored and reported, but the host's scheduler runs all
//   threads alike: there is no strict priority preemption.
// - Interrupts are handlers run by the simulated board's interrupt thread between
//   mirt_kernel_isr_enter()/mirt_kernel_isr_exit(). A critical section excludes them (and every
//   other critical section): masking interrupts is one global recursive lock, which the handlers
//   also take. The primitives keep their own state under the same lock (as the device's kernel
//   does with its critical sections), so their operations are atomic with respect to handlers.
//   Lock order: critical section first, then scheduler suspension, never the other way round.
// - Suspending the scheduler is a second global recursive lock, taken by the few places that
//   suspend it on the device (memory manager, thread enumeration). It does not stop threads that
//   do not take it.
// - A thread that the port did not create (for example a test's main thread or a std::thread)
//   is treated as a task with a lazily created control block named "main"; it can use every
//   primitive. Its block is released when the host thread ends.
// - Tasks created before mirt_kernel_start_scheduler() run at once, so unit tests need no
//   scheduler; after mirt_kernel_hold_tasks() they wait for the scheduler start instead, as on
//   the device (the firmware's start sequence calls it).
// - One tick is one millisecond of the host's monotonic clock since the kernel started (the
//   first use of the kernel). Run-time counters are each thread's CPU time
//   (pthread_getcpuclockid); the total is wall time since the kernel started.
// - The kernel's timer thread "TimersSrv" (priority 2) runs software timer callbacks and calls
//   deferred from interrupt handlers. It starts on first use.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base.h"

constexpr uint32_t MIRT_KERNEL_NOTIFY_INDEXES = 3;  // 0 free, 1 thread flags, 2 event loop
constexpr uint32_t MIRT_KERNEL_TLS_SLOTS = 2;       // 0 user pointer, 1 current MirtThread
constexpr uint32_t MIRT_KERNEL_TASK_NAME_LEN = 32;  // including the terminating zero
constexpr uint32_t MIRT_KERNEL_PRIORITY_MAX = 31;

#if defined(DRAVIK_TSAN)
// ThreadSanitizer keeps almost 1 MiB of per-thread state in the thread's own stack.
constexpr size_t MIRT_KERNEL_STACK_SCALE = 64;
constexpr size_t MIRT_KERNEL_STACK_MIN = 2 * 1024 * 1024;
#elif defined(DRAVIK_ASAN)
constexpr size_t MIRT_KERNEL_STACK_SCALE = 32;
constexpr size_t MIRT_KERNEL_STACK_MIN = 128 * 1024;
#else
constexpr size_t MIRT_KERNEL_STACK_SCALE = 16;
constexpr size_t MIRT_KERNEL_STACK_MIN = 64 * 1024;
#endif

typedef void (*MirtKernelTaskEntry)(void* argument);

typedef enum {
    MirtKernelTaskStateRunning = 0,
    MirtKernelTaskStateReady,
    MirtKernelTaskStateBlocked,
    MirtKernelTaskStateSuspended,
    MirtKernelTaskStateDeleted,
    MirtKernelTaskStateInvalid,
} MirtKernelTaskState;

struct MirtKernelTaskPrivate;

// Task control block. Embedded by its owner; the port owns its contents.
typedef struct MirtKernelTask {
    MirtKernelTaskPrivate* priv;
} MirtKernelTask;

typedef MirtKernelTask* MirtKernelTaskHandle;

// One row of mirt_kernel_task_snapshot().
typedef struct {
    MirtKernelTaskHandle handle;
    const char* name;
    MirtKernelTaskState state;
    uint32_t priority;
    uint32_t runtime_counter;  // microseconds of CPU time
    uintptr_t stack_start;     // lowest address of the (device-sized) stack
    uintptr_t stack_end;       // highest address
    uint32_t stack_min_free;   // bytes, lowest free stack ever (device scale)
} MirtKernelTaskStatus;

// Life cycle of the kernel itself. Init is optional (everything starts on first use) and may be
// called more than once.
void mirt_kernel_init();
bool mirt_kernel_is_running();
// Tasks created from now on wait for mirt_kernel_start_scheduler() before their entry runs.
void mirt_kernel_hold_tasks();
// Starts the scheduler; the calling (main) thread then only waits. Never returns.
[[noreturn]] void mirt_kernel_start_scheduler();

// Tasks. `stack_bytes` is the size the firmware asked for; the host thread gets a larger real
// stack (see above) and use is reported against the requested size. `stack_buffer`, when not
// null, is the device-sized stack memory the owner allocated from the firmware heap; it is what
// snapshots report as the stack's address range. Returns false when the host refuses the thread.
bool mirt_kernel_task_create(MirtKernelTask* task, MirtKernelTaskEntry entry, void* argument,
                             const char* name, size_t stack_bytes, uint32_t priority,
                             void* stack_buffer = nullptr);
// Not the calling task. Wakes the task if it suspended itself, waits for its host thread to end
// and releases its stack and bookkeeping. The task must have finished its entry or be suspended.
void mirt_kernel_task_delete(MirtKernelTaskHandle task);
void mirt_kernel_task_suspend_self();  // returns only when the task is deleted: then its thread
                                       // ends
// The calling task; a thread the port did not create gets its "main" block on first call.
MirtKernelTaskHandle mirt_kernel_task_current();
const char* mirt_kernel_task_get_name(MirtKernelTaskHandle task);
MirtKernelTaskState mirt_kernel_task_get_state(MirtKernelTaskHandle task);
uint32_t mirt_kernel_task_get_priority(MirtKernelTaskHandle task);
void mirt_kernel_task_set_priority(MirtKernelTaskHandle task, uint32_t priority);
uint32_t mirt_kernel_task_get_stack_min_free(MirtKernelTaskHandle task);
void* mirt_kernel_task_tls_get(MirtKernelTaskHandle task, uint32_t slot);
void mirt_kernel_task_tls_set(MirtKernelTaskHandle task, uint32_t slot, void* value);
void mirt_kernel_yield();
void mirt_kernel_delay(uint32_t ticks);

// Direct-to-task notifications (one 32-bit value and a pending state per index). All of them
// work from interrupt handlers and from threads the port did not create.
// notify: value |= bits, mark pending, wake the task. Returns the value after the update.
uint32_t mirt_kernel_notify(MirtKernelTaskHandle task, uint32_t index, uint32_t bits);
// wait: when nothing is pending, clears `clear_on_entry` bits; waits up to `ticks` for a pending
// notification; stores the value in *value (also on time-out; may be null); on success clears
// `clear_on_exit` bits and the pending state. Returns false on time-out.
bool mirt_kernel_notify_wait(uint32_t index, uint32_t clear_on_entry, uint32_t clear_on_exit,
                             uint32_t* value, uint32_t ticks);
// Waits until the calling task's value at `index` holds all (`wait_all`) or any of `bits`, at
// most `ticks`. On success stores the whole value in *value, clears `bits` from it when `clear`
// and returns true; on time-out stores the value and returns false. Pending state is ignored.
bool mirt_kernel_notify_wait_bits(uint32_t index, uint32_t bits, bool wait_all, bool clear,
                                  uint32_t* value, uint32_t ticks);
// Clears the pending state and the given value bits of `task`'s notification `index`.
void mirt_kernel_notify_clear(MirtKernelTaskHandle task, uint32_t index, uint32_t bits);
// The current value of `task`'s notification `index`.
uint32_t mirt_kernel_notify_get(MirtKernelTaskHandle task, uint32_t index);

// Critical sections (interrupt masking) and interrupt context.
void mirt_kernel_enter_critical();
void mirt_kernel_exit_critical();
void mirt_kernel_isr_enter();
void mirt_kernel_isr_exit();
bool mirt_kernel_is_isr();
// True in an interrupt handler; before the scheduler starts false otherwise; after it, true
// while the calling thread holds a critical section.
bool mirt_kernel_is_irq_or_masked();
// True while the calling thread holds a critical section (whether or not the scheduler runs).
bool mirt_kernel_is_masked();

// Scheduler suspension.
void mirt_kernel_suspend_all();
void mirt_kernel_resume_all();

// Time.
uint32_t mirt_get_tick();
uint32_t mirt_kernel_get_tick_frequency();
uint32_t mirt_ms_to_ticks(uint32_t ms);
uint32_t mirt_kernel_get_runtime_total();  // microseconds of wall time since start
uint32_t mirt_kernel_get_isr_time();       // microseconds spent in interrupt handlers
void mirt_delay_tick(uint32_t ticks);
void mirt_delay_ms(uint32_t ms);
void mirt_delay_us(uint32_t us);

// Calls `callback` for every live task with the scheduler suspended.
typedef void (*MirtKernelSnapshotCallback)(const MirtKernelTaskStatus* status, void* context);
void mirt_kernel_task_snapshot(MirtKernelSnapshotCallback callback, void* context);

// Software timers, run by the timer thread. The control block is embedded by its owner
// (MirtTimer) and must be set up with mirt_kernel_timer_init before use.
typedef void (*MirtKernelTimerCallback)(void* context);
struct MirtKernelTimerPrivate;
typedef struct MirtKernelTimer {
    MirtKernelTimerPrivate* priv;
} MirtKernelTimer;

void mirt_kernel_timer_init(MirtKernelTimer* timer, MirtKernelTimerCallback callback, void* context,
                            bool periodic);
// (Re)starts the timer: it expires `ticks` after now (ticks > 0), then every `ticks` when
// periodic. Usable from the timer's own callback.
void mirt_kernel_timer_start(MirtKernelTimer* timer, uint32_t ticks);
void mirt_kernel_timer_stop(MirtKernelTimer* timer);
bool mirt_kernel_timer_is_active(MirtKernelTimer* timer);
// Stops the timer and releases the port's bookkeeping. The callback may still be running in the
// timer thread: flush afterwards before the memory goes.
void mirt_kernel_timer_deinit(MirtKernelTimer* timer);
// Queues `function(context, argument)` to run in the timer thread. From an interrupt handler or
// a critical section this never waits and returns false when the queue is full; from a thread it
// waits for room.
typedef void (*MirtKernelPendedCall)(void* context, uint32_t argument);
bool mirt_kernel_timer_pend_call(MirtKernelPendedCall function, void* context, uint32_t argument);
constexpr size_t MIRT_KERNEL_TIMER_QUEUE_LENGTH = 16;
