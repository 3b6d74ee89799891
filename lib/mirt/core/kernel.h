// The kernel port: tasks, notifications, critical sections and time over POSIX threads.
// Only the core runtime includes this header; everything else uses threads and primitives.
//
// Model of the device it stands for:
// - A task is a POSIX thread with its own stack buffer. Its control block lives inside the
//   object that owns it (a MirtThread embeds one), so the task handle is that object's address.
// - "Interrupts" are handlers run by the simulated board's interrupt thread between
//   mirt_kernel_isr_enter()/mirt_kernel_isr_exit(). A critical section excludes them (and
//   every other critical section): masking interrupts is one global recursive lock.
// - Suspending the scheduler is a second global recursive lock taken by the few places that
//   would suspend it on the device (memory manager, thread enumeration).
// - One tick is one millisecond of the host's monotonic clock since the kernel started.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base.h"

constexpr uint32_t MIRT_KERNEL_NOTIFY_INDEXES = 3;  // 0 free, 1 thread flags, 2 event loop
constexpr uint32_t MIRT_KERNEL_TLS_SLOTS = 2;       // 0 user pointer, 1 current MirtThread
constexpr uint32_t MIRT_KERNEL_TASK_NAME_LEN = 32;  // including the terminating zero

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
    uint32_t stack_min_free;   // bytes, lowest free stack ever
} MirtKernelTaskStatus;

// Life cycle of the kernel itself.
void mirt_kernel_init();
bool mirt_kernel_is_running();
// Starts the scheduler; the calling (main) thread then only waits. Never returns.
[[noreturn]] void mirt_kernel_start_scheduler();

// Tasks. `stack_bytes` is the size the firmware asked for; the port may give the host thread a
// larger real stack and reports use against the requested size.
bool mirt_kernel_task_create(MirtKernelTask* task, MirtKernelTaskEntry entry, void* argument,
                             const char* name, size_t stack_bytes, uint32_t priority);
void mirt_kernel_task_delete(MirtKernelTaskHandle task);  // not the calling task
void mirt_kernel_task_suspend_self();                     // returns only if resumed
MirtKernelTaskHandle mirt_kernel_task_current();          // null on a non-kernel thread
const char* mirt_kernel_task_get_name(MirtKernelTaskHandle task);
uint32_t mirt_kernel_task_get_priority(MirtKernelTaskHandle task);
void mirt_kernel_task_set_priority(MirtKernelTaskHandle task, uint32_t priority);
uint32_t mirt_kernel_task_get_stack_min_free(MirtKernelTaskHandle task);
void* mirt_kernel_task_tls_get(MirtKernelTaskHandle task, uint32_t slot);
void mirt_kernel_task_tls_set(MirtKernelTaskHandle task, uint32_t slot, void* value);
void mirt_kernel_yield();
void mirt_kernel_delay(uint32_t ticks);

// Direct-to-task notifications (one 32-bit value and a pending state per index).
// notify: value |= bits, mark pending, wake the task. Returns the value after the update.
uint32_t mirt_kernel_notify(MirtKernelTaskHandle task, uint32_t index, uint32_t bits);
// wait: clears `clear_on_entry` bits, waits up to `ticks` for a pending notification, stores the
// value in *value, clears `clear_on_exit` bits. Returns false on time-out.
bool mirt_kernel_notify_wait(uint32_t index, uint32_t clear_on_entry, uint32_t clear_on_exit,
                             uint32_t* value, uint32_t ticks);
// Clears the pending state and value bits of the calling task's notification `index`.
void mirt_kernel_notify_clear(MirtKernelTaskHandle task, uint32_t index, uint32_t bits);

// Critical sections (interrupt masking) and interrupt context.
void mirt_kernel_enter_critical();
void mirt_kernel_exit_critical();
void mirt_kernel_isr_enter();
void mirt_kernel_isr_exit();
bool mirt_kernel_is_isr();
bool mirt_kernel_is_irq_or_masked();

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
