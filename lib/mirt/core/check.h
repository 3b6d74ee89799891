// Consistency checks and the crash report. None of these return: the report is printed through
// the log transport (on standard error while no log handler is registered) and the process ends
// with exit status 3, the simulated board's "halt".
#pragma once

#include <cstdint>

// Message codes understood by the crash implementation in place of a string.
#define MIRT_CRASH_CODE_FATAL ((const char*)0)
#define MIRT_CRASH_CODE_ASSERT ((const char*)1)
#define MIRT_CRASH_CODE_CHECK ((const char*)2)

// Exit status of a crashed process.
constexpr int MIRT_CRASH_EXIT_STATUS = 3;

[[noreturn]] void __mirt_crash_implementation(const char* message);

// Hook called while the crash report is printed. The default prints a line saying there is none;
// a strong definition elsewhere in the program replaces it.
void mirt_crash_handler();

// Makes abort() crash with "AbortHandler" and a failed standard assert() crash with the failed
// expression as message. The start sequence calls it once; before that both behave as usual.
void mirt_crash_install_abort_handler();

// Names the interrupt that is running, for the crash context "[ISR <name>] ". The callback
// returns the name, or null and stores the exception number, which is then printed instead.
typedef const char* (*MirtCrashIsrNameCallback)(uint32_t* number);
void mirt_crash_set_isr_name_callback(MirtCrashIsrNameCallback callback);

// mirt_crash() or mirt_crash("message").
[[noreturn]] inline void mirt_crash() {
    __mirt_crash_implementation(MIRT_CRASH_CODE_FATAL);
}
[[noreturn]] inline void mirt_crash(const char* message) {
    __mirt_crash_implementation(message);
}

#define mirt_check(condition)                                                                      \
    do {                                                                                           \
        if (__builtin_expect(!(condition), 0)) __mirt_crash_implementation(MIRT_CRASH_CODE_CHECK); \
    } while (0)

#define mirt_assert(condition)                                   \
    do {                                                         \
        if (__builtin_expect(!(condition), 0))                   \
            __mirt_crash_implementation(MIRT_CRASH_CODE_ASSERT); \
    } while (0)
