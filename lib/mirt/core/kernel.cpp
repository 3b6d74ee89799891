// Kernel port over POSIX threads: tasks with their own painted stacks, notifications,
// critical sections, scheduler suspension, time and the task snapshot.
#include "kernel.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "check.h"
#include "kernel_i.h"

void mirt_kernel_timer_service_start();  // kernel_timer.cpp

// Control block of one task, reached through the handle's priv pointer; also built for each host
// thread adopted by self().
struct MirtKernelTaskPrivate {
    MirtKernelTask* handle = nullptr;
    char name[MIRT_KERNEL_TASK_NAME_LEN] = {};
    // Atomic so that get and set from other threads need no lock.
    std::atomic<uint32_t> priority{0};
    MirtKernelTaskEntry entry = nullptr;
    void* argument = nullptr;

    // Stack: [map_base, map_base + page) is the guard, then stack_host bytes of stack.
    uint8_t* map_base = nullptr;
    // Guard page plus stack; this whole mapping is unmapped when the task is deleted.
    size_t map_size = 0;
    uint8_t* stack_low = nullptr;
    size_t stack_host = 0;
    // Stays 0 until the task's thread records its first frame; stack_min_free then takes the high
    // end of the stack instead.
    std::atomic<uintptr_t> stack_top{0};  // where the entry's frames begin
    size_t stack_bytes = 0;               // requested (device) size
    // The caller's stack_buffer address when one was given, otherwise the low end of the host
    // stack; a foreign thread reports its host stack. Only used for the snapshot.
    uintptr_t device_stack = 0;           // lowest address reported for the device-sized stack

    pthread_t thread{};
    bool foreign = false;
    // Decided once, at creation: true when tasks were held and the scheduler was not yet running.
    bool held = false;  // waits for the scheduler start
    std::atomic<MirtKernelTaskState> state{MirtKernelTaskStateReady};
    std::atomic<bool> cpu_clock_valid{false};
    clockid_t cpu_clock{};  // written before cpu_clock_valid is released

    // Notifications and deletion; waited on only by the task itself.
    std::mutex lock;
    MirtKernelConditionOf<std::condition_variable> cv;
    uint32_t notify_value[MIRT_KERNEL_NOTIFY_INDEXES] = {};
    bool notify_pending[MIRT_KERNEL_NOTIFY_INDEXES] = {};
    bool delete_requested = false;
    std::atomic<bool> deleted{false};

    // Atomic so any thread may read and write another task's slots.
    std::atomic<void*> tls[MIRT_KERNEL_TLS_SLOTS] = {};

    // Registry list, insertion order.
    MirtKernelTaskPrivate* prev = nullptr;
    MirtKernelTaskPrivate* next = nullptr;
};

namespace {

// Every byte of a new stack is filled with this, and stack_min_free counts how many bytes at the
// low end still hold it.
constexpr uint8_t kStackPaint = 0xA5;

// Process-wide kernel state. Allocated once and never destroyed, so threads still running at
// process exit never see it torn down.
struct Kernel {
    // Origin of mirt_get_tick and mirt_kernel_get_runtime_total.
    MirtKernelClock::time_point start = MirtKernelClock::now();
    std::atomic<bool> running{false};
    std::atomic<bool> hold{false};

    std::mutex gate_lock;  // scheduler start gate
    std::condition_variable gate_cv;

    // Recursive, so a thread may nest critical sections; mirt_kernel_isr_enter takes the same
    // mutex, so interrupt code and critical sections exclude each other.
    std::recursive_mutex critical;
    std::recursive_mutex scheduler;
    std::atomic<uint64_t> isr_time_us{0};

    std::mutex registry_lock;
    MirtKernelTaskPrivate* first = nullptr;
    MirtKernelTaskPrivate* last = nullptr;
};

Kernel& kernel() {
    // Heap-allocated and never deleted, so no static destructor runs at exit.
    static Kernel* instance = new Kernel();
    return *instance;
}

thread_local MirtKernelTaskPrivate* t_self = nullptr;
thread_local int t_critical_depth = 0;
thread_local int t_suspend_depth = 0;
thread_local int t_isr_depth = 0;
thread_local MirtKernelClock::time_point t_isr_start;
// Set while the foreign control block is being destroyed, so self() returns null instead of
// adopting the dying thread again.
thread_local bool t_exiting = false;

void registry_add(MirtKernelTaskPrivate* p) {
    Kernel& k = kernel();
    std::lock_guard guard(k.registry_lock);
    p->prev = k.last;
    p->next = nullptr;
    if (k.last) {
        k.last->next = p;
    } else {
        k.first = p;
    }
    k.last = p;
}

void registry_remove(MirtKernelTaskPrivate* p) {
    Kernel& k = kernel();
    std::lock_guard guard(k.registry_lock);
    if (p->prev) {
        p->prev->next = p->next;
    } else {
        k.first = p->next;
    }
    if (p->next) {
        p->next->prev = p->prev;
    } else {
        k.last = p->prev;
    }
    p->prev = p->next = nullptr;
}

void copy_name(MirtKernelTaskPrivate* p, const char* name) {
    if (!name) name = "";
    // Copies at most LEN - 1 characters and always terminates; a null name becomes empty.
    strncpy(p->name, name, MIRT_KERNEL_TASK_NAME_LEN - 1);
    p->name[MIRT_KERNEL_TASK_NAME_LEN - 1] = '\0';
}

void capture_cpu_clock(MirtKernelTaskPrivate* p) {
    clockid_t clock;
    // Takes the clock of the calling thread, so it must run on the task's own thread; on failure
    // cpu_time_us keeps reporting 0.
    if (pthread_getcpuclockid(pthread_self(), &clock) == 0) {
        p->cpu_clock = clock;
        p->cpu_clock_valid.store(true, std::memory_order_release);
    }
}

// The control block of a host thread the port did not create. Released at thread exit.
struct ForeignTask {
    MirtKernelTask task{};
    // Runs when the adopted thread exits: unlinks and deletes its control block, so the handle's
    // priv becomes null.
    ~ForeignTask() {
        t_exiting = true;
        if (task.priv) {
            registry_remove(task.priv);
            delete task.priv;
            task.priv = nullptr;
        }
        t_self = nullptr;
    }
};
thread_local ForeignTask t_foreign;

// Every adopted thread is named "main" with priority 16; its stack size is the host size scaled
// down to device bytes, and stack_min_free reports 0 for it since its stack is never painted.
MirtKernelTaskPrivate* adopt_foreign_thread() {
    auto* p = new MirtKernelTaskPrivate();
    p->handle = &t_foreign.task;
    copy_name(p, "main");
    p->priority = 16;
    p->foreign = true;
    p->thread = pthread_self();
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        void* low = nullptr;
        size_t size = 0;
        if (pthread_attr_getstack(&attr, &low, &size) == 0) {
            p->device_stack = reinterpret_cast<uintptr_t>(low);
            p->stack_bytes = size / MIRT_KERNEL_STACK_SCALE;
        }
        pthread_attr_destroy(&attr);
    }
    capture_cpu_clock(p);
    t_foreign.task.priv = p;
    t_self = p;
    registry_add(p);
    return p;
}

MirtKernelTaskPrivate* self() {
    if (t_self) return t_self;
    if (t_exiting) return nullptr;
    // Any thread the port did not create is adopted on its first call that needs a control block.
    return adopt_foreign_thread();
}

// Crashes on a null handle or on one whose task was deleted, since deletion clears priv.
MirtKernelTaskPrivate* checked(MirtKernelTaskHandle task) {
    mirt_check(task);
    mirt_check(task->priv);
    return task->priv;
}

// A signal stack of its own for every task, so that the board's fault handler can still report a
// task whose stack overflowed into its guard page.
class SignalStack {
public:
    SignalStack() {
        // If the mapping fails the thread runs without an alternate signal stack.
        memory_ = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory_ == MAP_FAILED) {
            memory_ = nullptr;
            return;
        }
        stack_t stack = {};
        stack.ss_sp = memory_;
        stack.ss_size = kSize;
        // Alternate signal stacks are per thread; this object lives on the task's stack for the
        // whole entry call, so the stack stays installed while the task runs.
        sigaltstack(&stack, nullptr);
    }
    ~SignalStack() {
        if (!memory_) return;
        stack_t disable = {};
        disable.ss_flags = SS_DISABLE;
        sigaltstack(&disable, nullptr);
        munmap(memory_, kSize);
    }
    SignalStack(const SignalStack&) = delete;
    SignalStack& operator=(const SignalStack&) = delete;

private:
    static constexpr size_t kSize = 64 * 1024;
    void* memory_;
};

void* task_trampoline(void* argument) {
    auto* p = static_cast<MirtKernelTaskPrivate*>(argument);
    SignalStack signal_stack;
    // Recorded before the entry runs, so the stack measurement starts at the entry's frames and
    // ignores the trampoline's locals above them.
    p->stack_top = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    t_self = p;
    capture_cpu_clock(p);
    char short_name[16];
    // The name is cut to 15 characters because thread names passed to pthread_setname_np are
    // limited to 16 bytes with the terminator.
    strncpy(short_name, p->name, sizeof(short_name) - 1);
    short_name[sizeof(short_name) - 1] = '\0';
    pthread_setname_np(pthread_self(), short_name);
    if (p->held) {
        Kernel& k = kernel();
        p->state = MirtKernelTaskStateSuspended;
        std::unique_lock lock(k.gate_lock);
        // Woken either by the scheduler start or by a delete; both set their flag under gate_lock,
        // so the wake-up cannot be missed.
        k.gate_cv.wait(lock, [&] { return k.running.load() || p->deleted.load(); });
        p->state = MirtKernelTaskStateReady;
        // A task deleted while still held never runs its entry.
        if (p->deleted) return nullptr;
    }
    p->entry(p->argument);
    p->state = MirtKernelTaskStateDeleted;
    return nullptr;
}

// Bytes at the low end of the stack that still hold the paint. Reads another thread's live
// stack, so it is kept out of the sanitizers' view.
__attribute__((no_sanitize("address", "thread"))) size_t painted_bytes(const uint8_t* low,
                                                                       size_t size) {
    size_t count = 0;
    while (count < size && low[count] == kStackPaint) count++;
    return count;
}

uint32_t stack_min_free(MirtKernelTaskPrivate* p) {
    // Foreign threads and tasks without a mapped stack report 0.
    if (p->foreign || !p->stack_low) return 0;
    uintptr_t low = reinterpret_cast<uintptr_t>(p->stack_low);
    uintptr_t top = p->stack_top.load();
    // A recorded top outside the stack falls back to its high end.
    if (top <= low || top > low + p->stack_host) top = low + p->stack_host;
    size_t painted = painted_bytes(p->stack_low, p->stack_host);
    size_t used_host = top > low + painted ? top - (low + painted) : 0;
    // Host bytes used are rounded up to device bytes. Example: a 16384-byte host stack with 12288
    // painted bytes and top at its high end uses 4096 host bytes; with a scale of 4 that is 1024,
    // so stack_bytes 2048 reports 1024 free.
    size_t used = (used_host + MIRT_KERNEL_STACK_SCALE - 1) / MIRT_KERNEL_STACK_SCALE;
    return used >= p->stack_bytes ? 0 : static_cast<uint32_t>(p->stack_bytes - used);
}

uint32_t cpu_time_us(MirtKernelTaskPrivate* p) {
    if (!p->cpu_clock_valid.load(std::memory_order_acquire)) return 0;
    timespec ts;
    if (clock_gettime(p->cpu_clock, &ts) != 0) return 0;
    uint64_t us = uint64_t(ts.tv_sec) * 1000000u + uint64_t(ts.tv_nsec) / 1000u;
    // Truncated to 32 bits, so the counter wraps after about 71.6 minutes of CPU time.
    return static_cast<uint32_t>(us);
}

}  // namespace

std::recursive_mutex& mirt_kernel_critical_mutex() {
    return kernel().critical;
}

// Crashes when called from interrupt code or inside a critical section.
void mirt_kernel_check_may_block() {
    mirt_check(t_isr_depth == 0);
    mirt_check(t_critical_depth == 0);
}

// Blocked marking used by every waiting primitive.
MirtKernelBlockedScope::MirtKernelBlockedScope() : task_(mirt_kernel_task_current()) {
    // Marks the calling task Blocked for the scope's life; the destructor sets Ready again unless
    // the task's control block is gone.
    if (task_) task_->priv->state = MirtKernelTaskStateBlocked;
}

MirtKernelBlockedScope::~MirtKernelBlockedScope() {
    if (task_ && task_->priv) task_->priv->state = MirtKernelTaskStateReady;
}

// Life cycle of the kernel.

void mirt_kernel_init() {
    (void)kernel();
    mirt_kernel_timer_service_start();
}

bool mirt_kernel_is_running() {
    return kernel().running.load();
}

void mirt_kernel_hold_tasks() {
    kernel().hold = true;
}

// Never returns. running is set under gate_lock so that held tasks checking their wait predicate
// see it, then every held task is released and the calling thread is reported Suspended while it
// pauses forever.
void mirt_kernel_start_scheduler() {
    Kernel& k = kernel();
    mirt_check(!k.running.load());
    mirt_kernel_timer_service_start();
    {
        std::lock_guard lock(k.gate_lock);
        k.running = true;
    }
    k.gate_cv.notify_all();
    MirtKernelTaskPrivate* p = self();
    if (p) p->state = MirtKernelTaskStateSuspended;
    for (;;) pause();
}

// Tasks.

bool mirt_kernel_task_create(MirtKernelTask* task, MirtKernelTaskEntry entry, void* argument,
                             const char* name, size_t stack_bytes, uint32_t priority,
                             void* stack_buffer) {
    mirt_check(task);
    mirt_check(entry);
    mirt_check(stack_bytes > 0);
    mirt_check(priority <= MIRT_KERNEL_PRIORITY_MAX);

    auto* p = new MirtKernelTaskPrivate();
    p->handle = task;
    copy_name(p, name);
    p->priority = priority;
    p->entry = entry;
    p->argument = argument;
    p->stack_bytes = stack_bytes;

    // The host stack is stack_bytes times MIRT_KERNEL_STACK_SCALE, at least MIRT_KERNEL_STACK_MIN,
    // rounded up to whole pages. Example: with 4096-byte pages a 5000-byte result becomes 8192.
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    size_t host = stack_bytes * MIRT_KERNEL_STACK_SCALE;
    if (host < MIRT_KERNEL_STACK_MIN) host = MIRT_KERNEL_STACK_MIN;
    host = (host + page - 1) / page * page;
    void* map = mmap(nullptr, host + page, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (map == MAP_FAILED) {
        delete p;
        return false;
    }
    p->map_base = static_cast<uint8_t*>(map);
    p->map_size = host + page;
    // The lowest page becomes inaccessible, so a stack growing down past its end faults instead of
    // overwriting other memory.
    mprotect(p->map_base, page, PROT_NONE);
    p->stack_low = p->map_base + page;
    p->stack_host = host;
    memset(p->stack_low, kStackPaint, host);
    p->device_stack = stack_buffer ? reinterpret_cast<uintptr_t>(stack_buffer)
                                   : reinterpret_cast<uintptr_t>(p->stack_low);

    Kernel& k = kernel();
    {
        std::lock_guard lock(k.gate_lock);
        // Read under gate_lock, which start_scheduler holds while setting running, so a task is
        // held only if it will still see the gate open later.
        p->held = k.hold.load() && !k.running.load();
    }
    // Set before the thread starts, so the trampoline and snapshots find the task already
    // registered.
    task->priv = p;
    registry_add(p);

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstack(&attr, p->stack_low, p->stack_host);
    int rc = pthread_create(&p->thread, &attr, task_trampoline, p);
    pthread_attr_destroy(&attr);
    // On failure everything is undone and the handle's priv stays null.
    if (rc != 0) {
        registry_remove(p);
        munmap(p->map_base, p->map_size);
        task->priv = nullptr;
        delete p;
        return false;
    }
    return true;
}

// Wakes the task if it waits in mirt_kernel_task_suspend_self, releases it if still held, then
// joins its thread, so this only returns once the thread has ended: the task must be suspended,
// held or done with its entry.
void mirt_kernel_task_delete(MirtKernelTaskHandle task) {
    MirtKernelTaskPrivate* p = checked(task);
    mirt_check(p != t_self);
    mirt_check(!p->foreign);
    {
        std::lock_guard lock(p->lock);
        p->delete_requested = true;
        p->cv.notify_all();
    }
    {
        Kernel& k = kernel();
        std::lock_guard lock(k.gate_lock);
        p->deleted = true;
    }
    kernel().gate_cv.notify_all();
    pthread_join(p->thread, nullptr);
    registry_remove(p);
    munmap(p->map_base, p->map_size);
    task->priv = nullptr;
    delete p;
}

// Never returns: waits until the task is deleted, then ends its thread.
void mirt_kernel_task_suspend_self() {
    MirtKernelTaskPrivate* p = self();
    mirt_check(p && !p->foreign);
    p->state = MirtKernelTaskStateSuspended;
    {
        std::unique_lock lock(p->lock);
        p->cv.wait(lock, [&] { return p->delete_requested; });
    }
    p->state = MirtKernelTaskStateDeleted;
    pthread_exit(nullptr);
}

MirtKernelTaskHandle mirt_kernel_task_current() {
    MirtKernelTaskPrivate* p = self();
    return p ? p->handle : nullptr;
}

const char* mirt_kernel_task_get_name(MirtKernelTaskHandle task) {
    return checked(task)->name;
}

MirtKernelTaskState mirt_kernel_task_get_state(MirtKernelTaskHandle task) {
    MirtKernelTaskPrivate* p = checked(task);
    // The calling task always reports Running.
    if (p == t_self) return MirtKernelTaskStateRunning;
    return p->state.load();
}

uint32_t mirt_kernel_task_get_priority(MirtKernelTaskHandle task) {
    return checked(task)->priority.load();
}

void mirt_kernel_task_set_priority(MirtKernelTaskHandle task, uint32_t priority) {
    mirt_check(priority <= MIRT_KERNEL_PRIORITY_MAX);
    checked(task)->priority = priority;
}

uint32_t mirt_kernel_task_get_stack_min_free(MirtKernelTaskHandle task) {
    return stack_min_free(checked(task));
}

void* mirt_kernel_task_tls_get(MirtKernelTaskHandle task, uint32_t slot) {
    mirt_check(slot < MIRT_KERNEL_TLS_SLOTS);
    return checked(task)->tls[slot].load();
}

void mirt_kernel_task_tls_set(MirtKernelTaskHandle task, uint32_t slot, void* value) {
    mirt_check(slot < MIRT_KERNEL_TLS_SLOTS);
    checked(task)->tls[slot].store(value);
}

void mirt_kernel_yield() {
    sched_yield();
}

// Ticks are milliseconds in this port; 0 only yields.
void mirt_kernel_delay(uint32_t ticks) {
    if (ticks == 0) {
        sched_yield();
        return;
    }
    MirtKernelBlockedScope blocked;
    std::this_thread::sleep_for(std::chrono::milliseconds(ticks));
}

// Notifications.

uint32_t mirt_kernel_notify(MirtKernelTaskHandle task, uint32_t index, uint32_t bits) {
    mirt_check(index < MIRT_KERNEL_NOTIFY_INDEXES);
    MirtKernelTaskPrivate* p = checked(task);
    // Wake under the lock: a woken thread that was not created by the port may end (and release
    // its control block) as soon as it can return from the wait.
    std::lock_guard lock(p->lock);
    p->notify_value[index] |= bits;
    p->notify_pending[index] = true;
    p->cv.notify_all();
    return p->notify_value[index];
}

bool mirt_kernel_notify_wait(uint32_t index, uint32_t clear_on_entry, uint32_t clear_on_exit,
                             uint32_t* value, uint32_t ticks) {
    mirt_check(index < MIRT_KERNEL_NOTIFY_INDEXES);
    mirt_check(!mirt_kernel_is_isr());
    MirtKernelTaskPrivate* p = self();
    mirt_check(p);
    MirtKernelDeadline deadline(ticks);
    std::unique_lock lock(p->lock);
    // clear_on_entry is skipped when a notification is already pending, so bits that have already
    // arrived are kept.
    if (!p->notify_pending[index]) p->notify_value[index] &= ~clear_on_entry;
    bool received = deadline.wait(p->cv, lock, [&] { return p->notify_pending[index]; });
    // The value is reported even on timeout; clear_on_exit and the pending flag are only applied
    // when a notification was received.
    if (value) *value = p->notify_value[index];
    if (received) {
        p->notify_value[index] &= ~clear_on_exit;
        p->notify_pending[index] = false;
    }
    return received;
}

bool mirt_kernel_notify_wait_bits(uint32_t index, uint32_t bits, bool wait_all, bool clear,
                                  uint32_t* value, uint32_t ticks) {
    mirt_check(index < MIRT_KERNEL_NOTIFY_INDEXES);
    mirt_check(!mirt_kernel_is_isr());
    MirtKernelTaskPrivate* p = self();
    mirt_check(p);
    MirtKernelDeadline deadline(ticks);
    std::unique_lock lock(p->lock);
    // Waits on the bits themselves rather than on the pending flag, which this function leaves
    // unchanged. Example: bits 0x3 with wait_all false is met by a value of 0x2.
    auto met = [&] {
        uint32_t got = p->notify_value[index] & bits;
        return wait_all ? got == bits : got != 0;
    };
    bool ok = deadline.wait(p->cv, lock, met);
    if (value) *value = p->notify_value[index];
    if (ok && clear) p->notify_value[index] &= ~bits;
    return ok;
}

void mirt_kernel_notify_clear(MirtKernelTaskHandle task, uint32_t index, uint32_t bits) {
    mirt_check(index < MIRT_KERNEL_NOTIFY_INDEXES);
    MirtKernelTaskPrivate* p = checked(task);
    std::lock_guard lock(p->lock);
    // Drops any pending notification as well as the given bits.
    p->notify_pending[index] = false;
    p->notify_value[index] &= ~bits;
}

uint32_t mirt_kernel_notify_get(MirtKernelTaskHandle task, uint32_t index) {
    mirt_check(index < MIRT_KERNEL_NOTIFY_INDEXES);
    MirtKernelTaskPrivate* p = checked(task);
    std::lock_guard lock(p->lock);
    return p->notify_value[index];
}

// Critical sections and interrupts.

void mirt_kernel_enter_critical() {
    // The lock is taken before the depth is raised, so the depth counts only sections actually
    // held.
    kernel().critical.lock();
    t_critical_depth++;
}

void mirt_kernel_exit_critical() {
    mirt_check(t_critical_depth > 0);
    t_critical_depth--;
    kernel().critical.unlock();
}

void mirt_kernel_isr_enter() {
    kernel().critical.lock();
    // Only the outermost interrupt entry records a start time; mirt_kernel_isr_exit adds the whole
    // nested span to isr_time_us once.
    if (t_isr_depth++ == 0) t_isr_start = MirtKernelClock::now();
}

void mirt_kernel_isr_exit() {
    mirt_check(t_isr_depth > 0);
    if (--t_isr_depth == 0) {
        auto spent = MirtKernelClock::now() - t_isr_start;
        kernel().isr_time_us +=
            std::chrono::duration_cast<std::chrono::microseconds>(spent).count();
    }
    kernel().critical.unlock();
}

bool mirt_kernel_is_isr() {
    return t_isr_depth > 0;
}

bool mirt_kernel_is_irq_or_masked() {
    if (t_isr_depth > 0) return true;
    // Before the scheduler runs, a critical section alone does not count as masked here.
    return kernel().running.load() && t_critical_depth > 0;
}

bool mirt_kernel_is_masked() {
    return t_isr_depth > 0 || t_critical_depth > 0;
}

// Scheduler suspension.

void mirt_kernel_suspend_all() {
    kernel().scheduler.lock();
    t_suspend_depth++;
}

void mirt_kernel_resume_all() {
    mirt_check(t_suspend_depth > 0);
    t_suspend_depth--;
    kernel().scheduler.unlock();
}

// Time.

uint32_t mirt_get_tick() {
    // Milliseconds since the kernel state was created; the 32-bit value wraps after about 49.7
    // days.
    auto elapsed = MirtKernelClock::now() - kernel().start;
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

uint32_t mirt_kernel_get_tick_frequency() {
    return 1000;
}

uint32_t mirt_ms_to_ticks(uint32_t ms) {
    return ms;
}

uint32_t mirt_kernel_get_runtime_total() {
    auto elapsed = MirtKernelClock::now() - kernel().start;
    // Microseconds, so this wraps after about 71.6 minutes.
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count());
}

uint32_t mirt_kernel_get_isr_time() {
    return static_cast<uint32_t>(kernel().isr_time_us.load());
}

void mirt_delay_tick(uint32_t ticks) {
    mirt_check(!mirt_kernel_is_isr());
    mirt_kernel_delay(ticks);
}

void mirt_delay_ms(uint32_t ms) {
    if (mirt_kernel_is_isr() || mirt_kernel_is_masked() || !mirt_kernel_is_running()) {
        // No scheduler to hand the time to: busy-wait, in chunks that fit the microsecond count.
        while (ms > 0) {
            // Chunks of at most 1000000 ms keep chunk * 1000 within 32 bits. Example: 2500000 ms
            // runs as 1000000, 1000000 and 500000.
            uint32_t chunk = ms > 1000000 ? 1000000 : ms;
            mirt_delay_us(chunk * 1000);
            ms -= chunk;
        }
        return;
    }
    if (ms == 0) {
        mirt_kernel_yield();
        return;
    }
    // One tick is added so the wait lasts at least ms full ticks; UINT32_MAX is passed unchanged,
    // since adding 1 would wrap it to 0.
    mirt_kernel_delay(ms == UINT32_MAX ? ms : ms + 1);
}

void mirt_delay_us(uint32_t us) {
    // Short waits spin like the device's cycle counter loop; longer ones sleep, which holds the
    // caller exactly as long without burning a shared host core.
    auto until = MirtKernelClock::now() + std::chrono::microseconds(us);
    // Waits of 200 microseconds or more sleep until the deadline; shorter ones spin on the clock.
    if (us >= 200) {
        std::this_thread::sleep_until(until);
        return;
    }
    while (MirtKernelClock::now() < until) {
    }
}

// Snapshot.

void mirt_kernel_task_snapshot(MirtKernelSnapshotCallback callback, void* context) {
    mirt_check(callback);
    // Called before the locks are taken, so adopting a foreign caller, which registers it, cannot
    // block on registry_lock.
    MirtKernelTaskPrivate* current = self();
    Kernel& k = kernel();
    mirt_kernel_suspend_all();
    {
        // The callback runs with registry_lock and the scheduler mutex held, so it must not create
        // or delete tasks; those take registry_lock and would block.
        std::lock_guard lock(k.registry_lock);
        for (MirtKernelTaskPrivate* p = k.first; p; p = p->next) {
            MirtKernelTaskStatus status{};
            status.handle = p->handle;
            status.name = p->name;
            status.state = p == current ? MirtKernelTaskStateRunning : p->state.load();
            status.priority = p->priority.load();
            status.runtime_counter = cpu_time_us(p);
            status.stack_start = p->device_stack;
            // The end is reported 4 bytes below start plus size, and equals the start when the
            // size is 0.
            status.stack_end = p->device_stack + (p->stack_bytes ? p->stack_bytes - 4 : 0);
            status.stack_min_free = stack_min_free(p);
            callback(&status, context);
        }
    }
    mirt_kernel_resume_all();
}
