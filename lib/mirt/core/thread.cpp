// Threads: life cycle, configuration, signals, thread flags and the scrubber of finished threads.
#include "thread.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

#include "check.h"
#include "kernel.h"
#include "log.h"
#include "memmgr.h"
#include "message_queue.h"
#include "thread_i.h"

#define TAG "MirtThread"

// Kernel TLS slot 0 is the user's pointer; slot 1 holds the MirtThread that owns the task.
constexpr uint32_t kTlsUser = 0;
constexpr uint32_t kTlsThread = 1;
// The kernel notification index that carries the thread flags.
constexpr uint32_t kNotifyThreadFlags = 1;
// The top bit is reserved for the error values that the flag functions return, so flags using it
// are rejected.
constexpr uint32_t kFlagsTopBit = 0x80000000u;
// Up to 8 finished threads can wait for the scrubber; a further thread blocks in thread_body until
// there is room.
constexpr uint32_t kScrubQueueLength = 8;
constexpr uint32_t kJoinPollTicks = 2;
constexpr uint32_t kHeapTraceSettleMs = 33;

// Null until mirt_thread_init. thread_body and the scrubber both crash if it is still missing.
static std::atomic<MirtMessageQueue*> scrub_queue{nullptr};

// The state is stored before the callback runs, so the callback sees the new state through
// mirt_thread_get_state.
static void thread_set_state(MirtThread* thread, MirtThreadState state) {
    // Read the callback first: once Stopped is visible, a joiner may free the object.
    MirtThreadStateCallback callback = thread->state_callback;
    void* context = thread->state_context;
    thread->state.store(state);
    if (callback) callback(thread, state, context);
}

static void thread_check_stopped(MirtThread* thread) {
    mirt_check(thread);
    mirt_check(thread->state.load() == MirtThreadStateStopped);
}

// Null passes through unchanged, which is how the name and appid setters clear a value.
static char* thread_strdup(const char* text) {
    return text ? mirt_strdup(text) : nullptr;
}

// The appid is inherited. Before the kernel runs it is "driver"; afterwards it is the caller's
// appid, or "unknown" when the caller is not a MirtThread or has no appid.
static void thread_common_init(MirtThread* thread) {
    thread->output.buffer = mirt_string_alloc();
    const char* appid = "driver";
    if (mirt_kernel_is_running()) {
        MirtThread* parent = mirt_thread_get_current();
        appid = parent && parent->appid ? parent->appid : "unknown";
    }
    thread->appid = mirt_strdup(appid);
    thread->priority = MirtThreadPriorityNormal;
    // The board's heap-track mode is always None, so tracing starts off.
    thread->heap_trace_enabled = false;
}

// The block is zeroed before placement new, so any field without its own initializer starts at
// zero, including state (Stopped is 0).
static MirtThread* thread_construct(void* memory) {
    memset(memory, 0, sizeof(MirtThread));
    return new (memory) MirtThread();
}

// The object comes from the heap and has no stack yet; mirt_thread_start crashes until a stack
// size has been set.
MirtThread* mirt_thread_alloc() {
    MirtThread* thread = thread_construct(mirt_malloc(sizeof(MirtThread)));
    thread_common_init(thread);
    return thread;
}

MirtThread* mirt_thread_alloc_ex(const char* name, size_t stack_size, MirtThreadCallback callback,
                                 void* context) {
    MirtThread* thread = mirt_thread_alloc();
    mirt_thread_set_name(thread, name);
    mirt_thread_set_stack_size(thread, stack_size);
    mirt_thread_set_callback(thread, callback);
    mirt_thread_set_context(thread, context);
    return thread;
}

// The object and its stack come from the pool and are never released: free, join and
// set_stack_size all crash on a service thread.
MirtThread* mirt_thread_alloc_service(const char* name, size_t stack_size,
                                      MirtThreadCallback callback, void* context) {
    mirt_check(stack_size > 0 && stack_size <= MIRT_THREAD_STACK_SIZE_MAX && stack_size % 4 == 0);
    MirtThread* thread = thread_construct(memmgr_alloc_from_pool(sizeof(MirtThread)));
    thread_common_init(thread);
    thread->stack_buffer = memmgr_alloc_from_pool(stack_size);
    thread->stack_size = stack_size;
    thread->is_service = true;
    mirt_thread_set_name(thread, name);
    mirt_thread_set_callback(thread, callback);
    mirt_thread_set_context(thread, context);
    return thread;
}

void mirt_thread_free(MirtThread* thread) {
    mirt_check(thread);
    mirt_check(!thread->is_service);
    thread_check_stopped(thread);
    // This is the same empty-container check that start makes before it creates a task.
    mirt_check(thread->container.priv == nullptr);
    mirt_free(thread->name);
    mirt_free(thread->appid);
    mirt_free(thread->stack_buffer);
    mirt_string_free(thread->output.buffer);
    thread->~MirtThread();
    mirt_free(thread);
}

void mirt_thread_set_name(MirtThread* thread, const char* name) {
    thread_check_stopped(thread);
    mirt_free(thread->name);
    thread->name = thread_strdup(name);
}

void mirt_thread_set_appid(MirtThread* thread, const char* appid) {
    thread_check_stopped(thread);
    mirt_free(thread->appid);
    thread->appid = thread_strdup(appid);
}

void mirt_thread_set_stack_size(MirtThread* thread, size_t stack_size) {
    thread_check_stopped(thread);
    mirt_check(!thread->is_service);
    mirt_check(stack_size > 0);
    mirt_check(stack_size <= MIRT_THREAD_STACK_SIZE_MAX);
    mirt_check(stack_size % 4 == 0);
    // The old buffer is replaced even when the new size is the same.
    mirt_free(thread->stack_buffer);
    thread->stack_buffer = mirt_malloc(stack_size);
    thread->stack_size = stack_size;
}

void mirt_thread_set_callback(MirtThread* thread, MirtThreadCallback callback) {
    thread_check_stopped(thread);
    thread->callback = callback;
}

void mirt_thread_set_context(MirtThread* thread, void* context) {
    thread_check_stopped(thread);
    thread->context = context;
}

void mirt_thread_set_priority(MirtThread* thread, MirtThreadPriority priority) {
    thread_check_stopped(thread);
    mirt_check(priority <= MIRT_KERNEL_PRIORITY_MAX);
    thread->priority = priority;
}

void mirt_thread_set_state_callback(MirtThread* thread, MirtThreadStateCallback callback) {
    thread_check_stopped(thread);
    thread->state_callback = callback;
}

void mirt_thread_set_state_context(MirtThread* thread, void* context) {
    thread_check_stopped(thread);
    thread->state_context = context;
}

void mirt_thread_enable_heap_trace(MirtThread* thread) {
    thread_check_stopped(thread);
    thread->heap_trace_enabled = true;
}

void mirt_thread_disable_heap_trace(MirtThread* thread) {
    thread_check_stopped(thread);
    thread->heap_trace_enabled = false;
}

void mirt_thread_set_signal_callback(MirtThread* thread, MirtThreadSignalCallback callback,
                                     void* context) {
    mirt_check(thread);
    mirt_check(thread->state.load() == MirtThreadStateStopped ||
               thread == mirt_thread_get_current());
    // The lock makes the callback and its context change together, so a concurrent
    // mirt_thread_signal never pairs one with the other's old value.
    std::lock_guard lock(thread->signal_lock);
    thread->signal_callback = callback;
    thread->signal_context = context;
}

MirtThreadSignalCallback mirt_thread_get_signal_callback(MirtThread* thread) {
    mirt_check(thread);
    std::lock_guard lock(thread->signal_lock);
    return thread->signal_callback;
}

// The pair is copied under the lock and the callback runs after the lock is released. This lets
// the callback call mirt_thread_set_signal_callback, which takes the same non-recursive mutex,
// without deadlocking.
bool mirt_thread_signal(MirtThread* thread, uint32_t signal, void* arg) {
    mirt_check(thread);
    MirtThreadSignalCallback callback;
    void* context;
    {
        std::lock_guard lock(thread->signal_lock);
        callback = thread->signal_callback;
        context = thread->signal_context;
    }
    return callback ? callback(signal, arg, context) : false;
}

// This changes only the running kernel task; the priority stored in the object, which is used at
// the next start, is left unchanged.
void mirt_thread_set_current_priority(MirtThreadPriority priority) {
    mirt_check(priority <= MIRT_KERNEL_PRIORITY_MAX);
    mirt_kernel_task_set_priority(mirt_kernel_task_current(), priority);
}

// The kernel task entry.
static void thread_body(void* argument) {
    auto* thread = static_cast<MirtThread*>(argument);
    mirt_check(thread);
    MirtThreadId id = &thread->container;
    // Slot 1 must still be empty. Filling it is what lets mirt_thread_get_current and the scrubber
    // find this object.
    mirt_check(mirt_kernel_task_tls_get(id, kTlsThread) == nullptr);
    mirt_kernel_task_tls_set(id, kTlsThread, thread);

    mirt_check(thread->state.load() == MirtThreadStateStarting);
    thread_set_state(thread, MirtThreadStateRunning);

    // Tracing is enabled from inside the task itself, so only allocations made after this point
    // are counted.
    if (thread->heap_trace_enabled) memmgr_heap_enable_thread_trace(id);

    // The return code is kept so mirt_thread_get_return_code can read it once the thread is
    // Stopped.
    thread->ret = thread->callback(thread->context);

    if (thread->is_service) mirt_crash("Service threads MUST NOT return");

    // After a delay, the outstanding balance is read. A non-zero balance is logged as an error and
    // zero as information.
    if (thread->heap_trace_enabled) {
        mirt_delay_ms(kHeapTraceSettleMs);
        thread->heap_size = memmgr_heap_get_thread_memory(id);
        const char* name = thread->name ? thread->name : "Thread";
        if (thread->heap_size != 0) {
            MIRT_LOG_E(TAG, "%s allocation balance: %zu", name, thread->heap_size);
        } else {
            MIRT_LOG_I(TAG, "%s allocation balance: %zu", name, thread->heap_size);
        }
        memmgr_heap_disable_thread_trace(id);
    }

    mirt_check(thread->state.load() == MirtThreadStateRunning);
    // Flushing before Stopping sends any partial line to its target while the thread still exists.
    mirt_thread_stdout_flush();
    thread_set_state(thread, MirtThreadStateStopping);

    // The thread hands its own pointer to the scrubber and suspends; the scrubber deletes the
    // task. The put waits indefinitely when the queue is full.
    MirtMessageQueue* queue = scrub_queue.load();
    mirt_check(queue);
    mirt_check(mirt_message_queue_put(queue, &thread, MirtWaitForever) == MirtStatusOk);
    mirt_kernel_task_suspend_self();
    // Reached only if the suspended task is ever resumed.
    mirt_crash("You are doing it wrong");
}

// Starting is set before the task is created, so thread_body's Starting check holds even if the
// new task runs at once.
void mirt_thread_start(MirtThread* thread) {
    mirt_check(thread);
    mirt_check(thread->callback);
    mirt_check(thread->state.load() == MirtThreadStateStopped);
    mirt_check(thread->stack_size > 0);
    mirt_check(thread->container.priv == nullptr);
    thread_set_state(thread, MirtThreadStateStarting);
    bool created = mirt_kernel_task_create(&thread->container, thread_body, thread,
                                           thread->name ? thread->name : "", thread->stack_size,
                                           thread->priority, thread->stack_buffer);
    mirt_check(created);
}

// Stopped is set only by the scrubber after the task is deleted, so once join returns the object
// may be freed. The only result is true.
bool mirt_thread_join(MirtThread* thread) {
    mirt_check(thread);
    mirt_check(!thread->is_service);
    mirt_check(thread != mirt_thread_get_current());
    while (thread->state.load() != MirtThreadStateStopped) mirt_delay_tick(kJoinPollTicks);
    return true;
}

MirtThreadState mirt_thread_get_state(MirtThread* thread) {
    mirt_check(thread);
    return thread->state.load();
}

int32_t mirt_thread_get_return_code(MirtThread* thread) {
    thread_check_stopped(thread);
    return thread->ret;
}

size_t mirt_thread_get_heap_size(MirtThread* thread) {
    thread_check_stopped(thread);
    return thread->heap_size;
}

void mirt_thread_yield() {
    mirt_check(!mirt_kernel_is_irq_or_masked());
    mirt_kernel_yield();
}

MirtThread* mirt_thread_get_current() {
    MirtThreadId id = mirt_kernel_task_current();
    return id ? static_cast<MirtThread*>(mirt_kernel_task_tls_get(id, kTlsThread)) : nullptr;
}

MirtThreadId mirt_thread_get_current_id() {
    return mirt_kernel_task_current();
}

MirtThreadId mirt_thread_get_id(MirtThread* thread) {
    mirt_check(thread);
    return &thread->container;
}

const char* mirt_thread_get_name(MirtThreadId id) {
    // Inside an interrupt, for a null id, or for a container without a task, there is nothing to
    // ask the kernel.
    if (mirt_kernel_is_isr() || !id || !id->priv) return nullptr;
    return mirt_kernel_task_get_name(id);
}

// A task with no MirtThread in slot 1, or a thread with a cleared appid, reports "system".
const char* mirt_thread_get_appid(MirtThreadId id) {
    if (mirt_kernel_is_isr() || !id || !id->priv) return "system";
    auto* thread = static_cast<MirtThread*>(mirt_kernel_task_tls_get(id, kTlsThread));
    if (!thread || !thread->appid) return "system";
    return thread->appid;
}

uint32_t mirt_thread_get_stack_space(MirtThreadId id) {
    if (mirt_kernel_is_isr() || !id || !id->priv) return 0;
    return mirt_kernel_task_get_stack_min_free(id);
}

void* mirt_thread_local_storage_pointer_get(uint32_t index) {
    // Only slot 0 is open to users; slot 1 carries the thread pointer.
    mirt_check(index == kTlsUser);
    return mirt_kernel_task_tls_get(mirt_kernel_task_current(), kTlsUser);
}

void mirt_thread_local_storage_pointer_set(uint32_t index, void* value) {
    mirt_check(index == kTlsUser);
    mirt_kernel_task_tls_set(mirt_kernel_task_current(), kTlsUser, value);
}

// Thread flags.

uint32_t mirt_thread_flags_set(MirtThreadId id, uint32_t flags) {
    // For example, flags 0x80000001 are rejected with MirtFlagErrorParameter because they include
    // the reserved top bit.
    if (!id || (flags & kFlagsTopBit)) return MirtFlagErrorParameter;
    return mirt_kernel_notify(id, kNotifyThreadFlags, flags);
}

// WaitAll needs every requested bit to be set, not just one. The matched bits are cleared on
// return unless NoClear is given. A zero timeout that is not met counts as MirtFlagErrorResource;
// any other miss is MirtFlagErrorTimeout.
uint32_t mirt_thread_flags_wait(uint32_t flags, uint32_t options, uint32_t timeout) {
    if (mirt_kernel_is_irq_or_masked()) return MirtFlagErrorISR;
    if (flags & kFlagsTopBit) return MirtFlagErrorParameter;
    uint32_t value = 0;
    bool met =
        mirt_kernel_notify_wait_bits(kNotifyThreadFlags, flags, (options & MirtFlagWaitAll) != 0,
                                     (options & MirtFlagNoClear) == 0, &value, timeout);
    if (met) return value;
    return timeout == 0 ? MirtFlagErrorResource : MirtFlagErrorTimeout;
}

// For example, with a word of 0b101, clearing 0b001 returns 0b101 and leaves 0b100.
uint32_t mirt_thread_flags_clear(uint32_t flags) {
    if (flags & kFlagsTopBit) return MirtFlagErrorParameter;
    MirtThreadId id = mirt_kernel_task_current();
    uint32_t before = mirt_kernel_notify_get(id, kNotifyThreadFlags);
    mirt_kernel_notify_clear(id, kNotifyThreadFlags, flags);
    return before;
}

uint32_t mirt_thread_flags_get() {
    return mirt_kernel_notify_get(mirt_kernel_task_current(), kNotifyThreadFlags);
}

// Start-up and the scrubber.

void mirt_thread_init() {
    static std::once_flag once;
    // call_once ensures that repeated init calls create only one queue.
    std::call_once(once, [] {
        scrub_queue.store(mirt_message_queue_alloc(kScrubQueueLength, sizeof(MirtThread*)));
    });
}

// An endless loop that blocks for the next finished thread. It reads the TLS owner before deleting
// the task, checks it afterwards, and sets Stopped last, because a joiner may free the object from
// that point on.
void mirt_thread_scrub() {
    MirtMessageQueue* queue = scrub_queue.load();
    mirt_check(queue);
    for (;;) {
        MirtThread* thread = nullptr;
        mirt_check(mirt_message_queue_get(queue, &thread, MirtWaitForever) == MirtStatusOk);
        MirtThreadId id = &thread->container;
        void* owner = mirt_kernel_task_tls_get(id, kTlsThread);
        mirt_kernel_task_delete(id);
        mirt_check(owner == thread);
        thread_set_state(thread, MirtThreadStateStopped);
    }
}
