// Formatted output and character I/O on the calling thread's standard streams.
#include "stdio.h"

#include <cstdio>
#include <cstring>

#include "memmgr.h"
#include "thread.h"

// The format is tried first into a 256-byte stack buffer, using a copy of args because vsnprintf
// consumes the list. If the output is longer, the original args format it again into a heap buffer
// of length + 1. For example, a 300-character result allocates 301 bytes.
int mirt_vprintf(const char* format, va_list args) {
    char local[256];
    va_list copy;
    va_copy(copy, args);
    int length = vsnprintf(local, sizeof(local), format, copy);
    va_end(copy);
    // A negative result from vsnprintf is returned unchanged and nothing is written.
    if (length < 0) return length;
    if (static_cast<size_t>(length) < sizeof(local)) {
        mirt_thread_stdout_write(local, static_cast<size_t>(length));
        return length;
    }
    auto* text = static_cast<char*>(mirt_malloc(static_cast<size_t>(length) + 1));
    vsnprintf(text, static_cast<size_t>(length) + 1, format, args);
    mirt_thread_stdout_write(text, static_cast<size_t>(length));
    mirt_free(text);
    return length;
}

int mirt_printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int length = mirt_vprintf(format, args);
    va_end(args);
    return length;
}

// The result counts the added newline. An empty string writes only the newline and returns 1.
int mirt_puts(const char* string) {
    size_t length = strlen(string);
    if (length) mirt_thread_stdout_write(string, length);
    mirt_thread_stdout_write("\n", 1);
    return static_cast<int>(length + 1);
}

// The byte is returned as unsigned char, so -1 comes back as 255.
int mirt_putchar(int c) {
    char byte = static_cast<char>(c);
    mirt_thread_stdout_write(&byte, 1);
    return static_cast<unsigned char>(byte);
}

int mirt_flush() {
    return mirt_thread_stdout_flush();
}

int mirt_getchar() {
    char byte;
    // Anything other than exactly one byte read becomes EOF.
    if (mirt_thread_stdin_read(&byte, 1, MirtWaitForever) != 1) return EOF;
    return static_cast<unsigned char>(byte);
}
