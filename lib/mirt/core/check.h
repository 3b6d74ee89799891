// Consistency checks and the crash report. None of these return: the report is printed on the
// log sinks and the process ends with a non-zero status (the simulated board's "halt").
#pragma once

#include <cstdint>

// Message codes understood by the crash implementation in place of a string.
#define MIRT_CRASH_CODE_FATAL ((const char*)0)
#define MIRT_CRASH_CODE_ASSERT ((const char*)1)
#define MIRT_CRASH_CODE_CHECK ((const char*)2)

[[noreturn]] void __mirt_crash_implementation(const char* message);

// Hook called while the crash report is printed; the default prints a line saying there is none.
void mirt_crash_handler();

// mirt_crash() or mirt_crash("message").
[[noreturn]] inline void mirt_crash() { __mirt_crash_implementation(MIRT_CRASH_CODE_FATAL); }
[[noreturn]] inline void mirt_crash(const char* message) { __mirt_crash_implementation(message); }

#define mirt_check(condition)                                                                  \
    do {                                                                                       \
        if(__builtin_expect(!(condition), 0)) __mirt_crash_implementation(MIRT_CRASH_CODE_CHECK); \
    } while(0)

#define mirt_assert(condition)                                                                  \
    do {                                                                                        \
        if(__builtin_expect(!(condition), 0)) __mirt_crash_implementation(MIRT_CRASH_CODE_ASSERT); \
    } while(0)
