// Per-thread standard output (line-buffered, redirectable) and input.
#include <cstring>

#include "check.h"
#include "log.h"
#include "string.h"
#include "thread.h"
#include "thread_i.h"

// Sends to the thread's redirect callback when one is set; otherwise, and always for a null
// thread, to the log transport. Zero bytes send nothing.
static void stdout_emit(MirtThread* thread, const char* data, size_t size) {
    if (size == 0) return;
    if (thread && thread->output.write_callback) {
        thread->output.write_callback(data, size, thread->output.context);
    } else {
        mirt_log_tx(reinterpret_cast<const uint8_t*>(data), size);
    }
}

// Emits the buffered text, then truncates the same string to length 0 so its storage is reused.
static void stdout_flush_buffer(MirtThread* thread) {
    MirtString* buffer = thread->output.buffer;
    size_t size = mirt_string_size(buffer);
    if (size == 0) return;
    stdout_emit(thread, mirt_string_get_cstr(buffer), size);
    mirt_string_left(buffer, 0);
}

// Flushes first, so text buffered under the old target still goes to that target and not to the
// new one.
void mirt_thread_set_stdout_callback(MirtThreadStdoutWriteCallback callback, void* context) {
    MirtThread* thread = mirt_thread_get_current();
    mirt_check(thread);
    stdout_flush_buffer(thread);
    thread->output.write_callback = callback;
    thread->output.context = context;
}

void mirt_thread_set_stdin_callback(MirtThreadStdinReadCallback callback, void* context) {
    MirtThread* thread = mirt_thread_get_current();
    mirt_check(thread);
    thread->input.read_callback = callback;
    thread->input.context = context;
}

MirtThreadStdoutWriteCallback mirt_thread_get_stdout_callback() {
    MirtThread* thread = mirt_thread_get_current();
    return thread ? thread->output.write_callback : nullptr;
}

MirtThreadStdinReadCallback mirt_thread_get_stdin_callback() {
    MirtThread* thread = mirt_thread_get_current();
    return thread ? thread->input.read_callback : nullptr;
}

// For a runtime thread, returns size even though the bytes may still sit in the buffer. A chunk
// ending in a newline while the buffer is empty is sent in one emit without copying. Otherwise it
// is pushed byte by byte and flushed at each newline: "a\nb" sends "a\n" and keeps "b".
size_t mirt_thread_stdout_write(const char* data, size_t size) {
    MirtThread* thread = mirt_thread_get_current();
    if (!thread) {
        // A thread that is not a MirtThread has no buffer: its output goes straight out.
        if (data && size) stdout_emit(nullptr, data, size);
        return data ? size : 0;
    }
    // Null or empty data acts as a flush and returns 0.
    if (size == 0 || !data) return static_cast<size_t>(mirt_thread_stdout_flush());
    MirtString* buffer = thread->output.buffer;
    if (data[size - 1] == '\n') {
        // A complete line: out at once, together with what was buffered before it.
        if (mirt_string_empty(buffer)) {
            stdout_emit(thread, data, size);
        } else {
            for (size_t i = 0; i < size; i++) mirt_string_push_back(buffer, data[i]);
            stdout_flush_buffer(thread);
        }
        return size;
    }
    for (size_t i = 0; i < size; i++) {
        mirt_string_push_back(buffer, data[i]);
        if (data[i] == '\n') stdout_flush_buffer(thread);
    }
    return size;
}

// Returns 0 in every case. For a caller that is not a runtime thread there is no buffer, and
// nothing happens.
int32_t mirt_thread_stdout_flush() {
    MirtThread* thread = mirt_thread_get_current();
    if (thread) stdout_flush_buffer(thread);
    return 0;
}

// Returns 0 when there is no runtime thread or no callback; otherwise returns the callback's
// result unchanged.
size_t mirt_thread_stdin_read(char* buffer, size_t size, MirtWait timeout) {
    MirtThread* thread = mirt_thread_get_current();
    if (!thread || !thread->input.read_callback) return 0;
    return thread->input.read_callback(buffer, size, timeout, thread->input.context);
}
