// Strict string-to-integer parsing for command handlers: optional blanks and sign, base from
// the prefix ("0x", "0b", leading "0") unless given, overflow and sign errors reported.
#pragma once

#include <cstdint>

typedef enum {
    StrintParseNoError = 0,
    StrintParseSignError = 1,
    StrintParseAbsentError = 2,
    StrintParseOverflowError = 3,
} StrintParseError;

// `end` (optional) receives the position after the last digit; `base` 0 infers it.
StrintParseError strint_to_uint32(const char* str, char** end, uint32_t* out, uint8_t base);
StrintParseError strint_to_int32(const char* str, char** end, int32_t* out, uint8_t base);
StrintParseError strint_to_uint64(const char* str, char** end, uint64_t* out, uint8_t base);
