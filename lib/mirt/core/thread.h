// Threads: the only way the firmware creates threads. A thread wraps one kernel task (its
// control block is the first member of the object, so the task handle equals the thread
// pointer) and adds a life cycle with a state callback, an application id, per-thread standard
// output and input, signals, thread flags and optional heap accounting.
//
// Life cycle: Stopped --start--> Starting --> Running --(body returned)--> Stopping
// --(scrubbed)--> Stopped. The state callback runs in the starter's thread for Starting, in the
// thread itself for Running and Stopping, and in the scrubber's thread (mirt_thread_scrub) for
// Stopped, after the kernel task is gone; the object may be freed from there.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base.h"

typedef struct MirtKernelTask* MirtThreadId;
typedef struct MirtThread MirtThread;

typedef enum : uint8_t {
    MirtThreadStateStopped = 0,
    MirtThreadStateStopping = 1,
    MirtThreadStateStarting = 2,
    MirtThreadStateRunning = 3,
} MirtThreadState;

// Valid priorities are 0..31; a higher number runs first.
typedef enum : uint8_t {
    MirtThreadPriorityIdle = 0,
    MirtThreadPriorityInit = 4,
    MirtThreadPriorityLowest = 14,
    MirtThreadPriorityLow = 15,
    MirtThreadPriorityNormal = 16,
    MirtThreadPriorityHigh = 17,
    MirtThreadPriorityHighest = 18,
    MirtThreadPriorityIsr = 31,
} MirtThreadPriority;

// Signal numbers understood across the system: 0 asks the thread to end.
constexpr uint32_t MirtThreadSignalExit = 0;

// Largest stack a thread may ask for, in bytes.
constexpr size_t MIRT_THREAD_STACK_SIZE_MAX = 0x3FFFC;

typedef int32_t (*MirtThreadCallback)(void* context);
typedef void (*MirtThreadStateCallback)(MirtThread* thread, MirtThreadState state, void* context);
typedef bool (*MirtThreadSignalCallback)(uint32_t signal, void* arg, void* context);
typedef void (*MirtThreadStdoutWriteCallback)(const char* data, size_t size, void* context);
typedef size_t (*MirtThreadStdinReadCallback)(char* buffer, size_t size, MirtWait timeout,
                                              void* context);

// Creation and configuration. The setters crash unless the thread is Stopped.
MirtThread* mirt_thread_alloc();
MirtThread* mirt_thread_alloc_ex(const char* name, size_t stack_size, MirtThreadCallback callback,
                                 void* context);
// A permanent service thread: never freed, joined or resized; its body must not return.
MirtThread* mirt_thread_alloc_service(const char* name, size_t stack_size,
                                      MirtThreadCallback callback, void* context);
void mirt_thread_free(MirtThread* thread);
void mirt_thread_set_name(MirtThread* thread, const char* name);    // owned copy; null clears
void mirt_thread_set_appid(MirtThread* thread, const char* appid);  // owned copy; null clears
// Non-zero, at most MIRT_THREAD_STACK_SIZE_MAX, a multiple of 4; not a service thread.
void mirt_thread_set_stack_size(MirtThread* thread, size_t stack_size);
void mirt_thread_set_callback(MirtThread* thread, MirtThreadCallback callback);
void mirt_thread_set_context(MirtThread* thread, void* context);
void mirt_thread_set_priority(MirtThread* thread, MirtThreadPriority priority);
void mirt_thread_set_state_callback(MirtThread* thread, MirtThreadStateCallback callback);
void mirt_thread_set_state_context(MirtThread* thread, void* context);
void mirt_thread_enable_heap_trace(MirtThread* thread);
void mirt_thread_disable_heap_trace(MirtThread* thread);
// Allowed while Stopped, or at any time from the thread itself.
void mirt_thread_set_signal_callback(MirtThread* thread, MirtThreadSignalCallback callback,
                                     void* context);
MirtThreadSignalCallback mirt_thread_get_signal_callback(MirtThread* thread);
// Changes the calling thread's kernel priority at once.
void mirt_thread_set_current_priority(MirtThreadPriority priority);

// Running.
void mirt_thread_start(MirtThread* thread);
// Polls every 2 ticks until the thread is Stopped; returns true. Not on itself or a service.
bool mirt_thread_join(MirtThread* thread);
MirtThreadState mirt_thread_get_state(MirtThread* thread);
int32_t mirt_thread_get_return_code(MirtThread* thread);  // only when Stopped
size_t mirt_thread_get_heap_size(MirtThread* thread);     // outstanding heap at the end (traced)
void mirt_thread_yield();
MirtThread* mirt_thread_get_current();  // null on a thread that is not a MirtThread
MirtThreadId mirt_thread_get_current_id();
MirtThreadId mirt_thread_get_id(MirtThread* thread);
const char* mirt_thread_get_name(MirtThreadId id);      // null in an interrupt
const char* mirt_thread_get_appid(MirtThreadId id);     // "system" in an interrupt / not a thread
uint32_t mirt_thread_get_stack_space(MirtThreadId id);  // lowest free stack ever, bytes
// Thread-local pointer slot 0 of the calling thread; any other index crashes.
void* mirt_thread_local_storage_pointer_get(uint32_t index);
void mirt_thread_local_storage_pointer_set(uint32_t index, void* value);

// Signals: calls the thread's signal callback; false when it has none.
bool mirt_thread_signal(MirtThread* thread, uint32_t signal, void* arg);

// Thread flags: a 31-bit word per thread. Results are the flag word, or an error value from
// base.h (MirtFlagErrorParameter, MirtFlagErrorTimeout, MirtFlagErrorResource,
// MirtFlagErrorISR), all of which have the top bit set.
uint32_t mirt_thread_flags_set(MirtThreadId id, uint32_t flags);
// options: MirtFlagWaitAny / MirtFlagWaitAll, optionally | MirtFlagNoClear.
uint32_t mirt_thread_flags_wait(uint32_t flags, uint32_t options, uint32_t timeout);
uint32_t mirt_thread_flags_clear(uint32_t flags);  // calling thread; returns the word before
uint32_t mirt_thread_flags_get();                  // calling thread

// Standard output and input of the calling thread.
void mirt_thread_set_stdout_callback(MirtThreadStdoutWriteCallback callback, void* context);
void mirt_thread_set_stdin_callback(MirtThreadStdinReadCallback callback, void* context);
MirtThreadStdoutWriteCallback mirt_thread_get_stdout_callback();
MirtThreadStdinReadCallback mirt_thread_get_stdin_callback();
size_t mirt_thread_stdout_write(const char* data, size_t size);
int32_t mirt_thread_stdout_flush();
size_t mirt_thread_stdin_read(char* buffer, size_t size, MirtWait timeout);

// Start-up: the scrub queue, and the endless tail of the thread that scrubs finished threads.
// Init may be called more than once.
void mirt_thread_init();
[[noreturn]] void mirt_thread_scrub();
