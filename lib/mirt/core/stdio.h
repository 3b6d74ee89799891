// Standard output and input of the calling thread for firmware code. Output goes to the thread's
// stdout (line-buffered, redirectable, the log transport by default); input reads the thread's
// stdin. The C library's own stdio is left alone.
#pragma once

#include <cstdarg>

int mirt_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int mirt_vprintf(const char* format, va_list args);
int mirt_puts(const char* string);  // appends a newline
int mirt_putchar(int c);
int mirt_flush();
// Reads one byte, waiting forever; EOF (-1) when the thread has no stdin or it ended.
int mirt_getchar();
