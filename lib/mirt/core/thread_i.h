// The thread object, shared by the thread units (life cycle, standard I/O, enumeration).
#pragma once

#include <atomic>
#include <mutex>

#include "kernel.h"
#include "string.h"
#include "thread.h"

typedef struct {
    MirtThreadStdoutWriteCallback write_callback;
    MirtString* buffer;  // line buffer
    void* context;
} MirtThreadStdout;

typedef struct {
    MirtThreadStdinReadCallback read_callback;
    void* context;
} MirtThreadStdin;

struct MirtThread {
    MirtKernelTask container;  // first: the task handle is the thread pointer
    void* stack_buffer;        // device-sized stack from the firmware heap
    std::atomic<MirtThreadState> state;
    int32_t ret;
    MirtThreadCallback callback;
    void* context;
    MirtThreadStateCallback state_callback;
    void* state_context;
    MirtThreadSignalCallback signal_callback;
    void* signal_context;
    char* name;
    char* appid;
    MirtThreadPriority priority;
    size_t stack_size;
    size_t heap_size;
    MirtThreadStdout output;
    MirtThreadStdin input;
    bool is_service;
    bool heap_trace_enabled;
    std::mutex signal_lock;  // the signal callback may change while others signal
};

static_assert(offsetof(MirtThread, container) == 0, "task handle must equal thread pointer");
