// The levelled, coloured log and its sinks.
//
// A line reads "<tick> <colour>[<letter>][<tag>] \033[0m<message>\r\n". Bytes go to every
// registered handler in order; while no handler is registered they go to standard error. Each
// line is atomic with respect to other threads (a recursive mutex, so a handler may log again).
#pragma once

#include <cstddef>
#include <cstdint>

typedef enum : uint8_t {
    MirtLogLevelDefault = 0,
    MirtLogLevelNone = 1,
    MirtLogLevelError = 2,
    MirtLogLevelWarn = 3,
    MirtLogLevelInfo = 4,
    MirtLogLevelDebug = 5,
    MirtLogLevelTrace = 6,
} MirtLogLevel;

typedef void (*MirtLogHandlerCallback)(const uint8_t* data, size_t size, void* context);

// Two handlers are the same when both fields are equal.
typedef struct {
    MirtLogHandlerCallback callback;
    void* context;
} MirtLogHandler;

// Level Info, no handlers. Everything also works before the first call.
void mirt_log_init();
// Drops the line when `level` is above the current level, or when the log mutex cannot be taken
// (before the scheduler runs it is not waited for).
void mirt_log_print_format(MirtLogLevel level, const char* tag, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// Crashes above Trace; Default is stored as Info.
void mirt_log_set_level(MirtLogLevel level);
MirtLogLevel mirt_log_get_level();
// False when the same handler is already registered.
bool mirt_log_add_handler(MirtLogHandler handler);
// False when the handler is not registered.
bool mirt_log_remove_handler(MirtLogHandler handler);
// Raw bytes to the handlers. From an interrupt or with interrupts masked the bytes are dropped
// while a thread holds the log mutex.
void mirt_log_tx(const uint8_t* data, size_t size);
void mirt_log_puts(const char* string);  // crashes on null
void mirt_log_putu32(uint32_t value);    // decimal
void mirt_log_puthex32(uint32_t value);  // lower-case hexadecimal, no prefix, no leading zeros
// Text names: "default", "none", "error", "warn", "info", "debug", "trace" (exact match).
bool mirt_log_level_to_string(MirtLogLevel level, const char** out);
bool mirt_log_level_from_string(const char* text, MirtLogLevel* out);

#define MIRT_LOG_E(tag, format, ...) \
    mirt_log_print_format(MirtLogLevelError, tag, format __VA_OPT__(, ) __VA_ARGS__)
#define MIRT_LOG_W(tag, format, ...) \
    mirt_log_print_format(MirtLogLevelWarn, tag, format __VA_OPT__(, ) __VA_ARGS__)
#define MIRT_LOG_I(tag, format, ...) \
    mirt_log_print_format(MirtLogLevelInfo, tag, format __VA_OPT__(, ) __VA_ARGS__)
#define MIRT_LOG_D(tag, format, ...) \
    mirt_log_print_format(MirtLogLevelDebug, tag, format __VA_OPT__(, ) __VA_ARGS__)
#define MIRT_LOG_T(tag, format, ...) \
    mirt_log_print_format(MirtLogLevelTrace, tag, format __VA_OPT__(, ) __VA_ARGS__)
