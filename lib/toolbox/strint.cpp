/*
 * Parses text into 32- or 64-bit integers through one shared routine that skips blanks, reads at
 * most one sign, detects a "0x", "0b" or leading "0" prefix, then adds up digits against a limit
 * chosen by the caller. Each public wrapper picks the limits for its type. The unsigned wrappers
 * pass a negative limit of 0 so that a minus sign is refused. The signed wrapper allows one more
 * in magnitude below zero than above. The wrappers write their output only when the routine
 * reports no error.
 */
#include "toolbox/strint.h"

#include "mirt/core/check.h"

namespace {

bool is_blank(char c) {
    // The same six characters the C locale counts as whitespace, checked directly without a locale
    // lookup.
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    // 99 is above every allowed base, so any other character, including the terminating NUL, fails
    // the `digit >= base` test and ends the digit loop.
    return 99;
}

// Parses into a magnitude and a sign; `negative_max` 0 refuses "-".
StrintParseError strint_to_uint64_internal(const char* str, char** end, uint64_t* magnitude,
                                           bool* negative, uint64_t negative_max,
                                           uint64_t positive_max, uint8_t base) {
    mirt_check(str && magnitude && negative);
    const char* p = str;
    while (is_blank(*p)) p++;
    *negative = false;
    if (*p == '+' || *p == '-') {
        *negative = *p == '-';
        p++;
        // A second sign, as in "+-1" or "--5", is a sign error rather than an absent-digit error.
        if (*p == '+' || *p == '-') return StrintParseSignError;
        // Returning here comes before any digit is read, so `end` is left untouched for "-1" given
        // to an unsigned parser.
        if (*negative && negative_max == 0) return StrintParseSignError;
    }
    uint8_t inferred = 10;
    bool lone_zero = false;
    // The prefix is skipped even when a base is given, so "0x10" with base 10 reads "10" as 10.
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        inferred = 16;
        p += 2;
    } else if (p[0] == '0' && (p[1] == 'b' || p[1] == 'B')) {
        inferred = 2;
        p += 2;
    } else if (p[0] == '0') {
        inferred = 8;
        lone_zero = true;
    }
    if (base == 0) base = inferred;
    mirt_check(base >= 2 && base <= 36);
    // For the signed wrapper the limit is 2147483648 after a minus and 2147483647 otherwise.
    const uint64_t limit = *negative ? negative_max : positive_max;
    uint64_t value = 0;
    bool any = false;
    bool overflow = false;
    for (;; p++) {
        const int digit = digit_value(*p);
        if (digit >= base) break;
        any = true;
        // Tests value * base + digit > limit without overflowing. Example with limit 4294967295:
        // value 429496729 and digit 6 gives (4294967295 - 6) / 10 = 429496728, which is less than
        // value, so it overflows; digit 5 gives 429496729 and passes.
        if (value > (limit - (uint64_t)digit) / base) overflow = true;
        // After an overflow the loop still consumes the remaining digits, so `end` lands after the
        // whole number.
        if (!overflow) value = value * base + (uint64_t)digit;
    }
    if (end) *end = const_cast<char*>(p);
    // "0x" with no digit after the prefix ends here, with `end` placed after the prefix.
    if (!any && !lone_zero) return StrintParseAbsentError;
    if (overflow) return StrintParseOverflowError;
    *magnitude = value;
    return StrintParseNoError;
}

}  // namespace

StrintParseError strint_to_uint32(const char* str, char** end, uint32_t* out, uint8_t base) {
    mirt_check(out);
    uint64_t value = 0;
    bool negative = false;
    const StrintParseError error =
        strint_to_uint64_internal(str, end, &value, &negative, 0, UINT32_MAX, base);
    if (error == StrintParseNoError) *out = (uint32_t)value;
    return error;
}

StrintParseError strint_to_int32(const char* str, char** end, int32_t* out, uint8_t base) {
    mirt_check(out);
    uint64_t value = 0;
    bool negative = false;
    const StrintParseError error = strint_to_uint64_internal(
        str, end, &value, &negative, (uint64_t)INT32_MAX + 1, (uint64_t)INT32_MAX, base);
    // The negation is done in 64 bits so that a magnitude of 2147483648 becomes INT32_MIN without
    // overflowing int32.
    if (error == StrintParseNoError) *out = negative ? (int32_t)(-(int64_t)value) : (int32_t)value;
    return error;
}

StrintParseError strint_to_uint64(const char* str, char** end, uint64_t* out, uint8_t base) {
    mirt_check(out);
    uint64_t value = 0;
    bool negative = false;
    const StrintParseError error =
        strint_to_uint64_internal(str, end, &value, &negative, 0, UINT64_MAX, base);
    if (error == StrintParseNoError) *out = value;
    return error;
}
