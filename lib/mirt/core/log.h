// The levelled, coloured log and its sinks.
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

typedef struct {
    MirtLogHandlerCallback callback;
    void* context;
} MirtLogHandler;

void mirt_log_init();
void mirt_log_print_format(MirtLogLevel level, const char* tag, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void mirt_log_set_level(MirtLogLevel level);
MirtLogLevel mirt_log_get_level();
bool mirt_log_add_handler(MirtLogHandler handler);
bool mirt_log_remove_handler(MirtLogHandler handler);
void mirt_log_tx(const uint8_t* data, size_t size);
void mirt_log_puts(const char* string);
void mirt_log_putu32(uint32_t value);
void mirt_log_puthex32(uint32_t value);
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
