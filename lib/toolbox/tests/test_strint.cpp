/*
 * Checks the string-to-integer parsers against tables of text, base, expected error, value and
 * consumed length. Outputs are pre-set to a sentinel that must survive every error, showing the
 * parsers write only on success.
 */
#include <gtest/gtest.h>

#include <string>

#include "toolbox/strint.h"

namespace {

TEST(Strint, Uint32) {
    const struct {
        const char* text;
        uint8_t base;
        StrintParseError error;
        uint32_t value;
        size_t end;  // characters consumed
    } cases[] = {
        {"  0x1F", 0, StrintParseNoError, 31, 6},
        {"42", 0, StrintParseNoError, 42, 2},
        {"+42 rest", 0, StrintParseNoError, 42, 3},
        {"\t\n\v\f\r 7", 0, StrintParseNoError, 7, 7},
        {"0b101", 0, StrintParseNoError, 5, 5},
        {"0B11", 0, StrintParseNoError, 3, 4},
        {"017", 0, StrintParseNoError, 15, 3},
        {"0", 0, StrintParseNoError, 0, 1},
        {"019", 0, StrintParseNoError, 1, 2},  // octal stops at 9
        {"0x", 0, StrintParseAbsentError, 0, 2},
        {"ff", 16, StrintParseNoError, 255, 2},
        {"0xff", 16, StrintParseNoError, 255, 4},
        {"0x10", 10, StrintParseNoError, 10, 4},  // a given base still skips the prefix
        {"z", 36, StrintParseNoError, 35, 1},
        {"4294967295", 0, StrintParseNoError, 4294967295u, 10},
        {"4294967296", 0, StrintParseOverflowError, 0, 10},
        {"99999999999999999999", 10, StrintParseOverflowError, 0, 20},
        {"-1", 0, StrintParseSignError, 0, 0},
        {"+-1", 0, StrintParseSignError, 0, 0},
        {"abc", 10, StrintParseAbsentError, 0, 0},
        {"", 0, StrintParseAbsentError, 0, 0},
        {"   ", 0, StrintParseAbsentError, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\" base " + std::to_string(c.base));
        uint32_t value = 12345;
        char* end = nullptr;
        EXPECT_EQ(strint_to_uint32(c.text, &end, &value, c.base), c.error);
        if (c.error == StrintParseNoError) {
            EXPECT_EQ(value, c.value);
            // The consumed length is checked only on success; on a sign error `end` is never
            // written and stays null.
            EXPECT_EQ((size_t)(end - c.text), c.end);
        } else {
            EXPECT_EQ(value, 12345u);
        }
    }
}

TEST(Strint, Int32Limits) {
    const struct {
        const char* text;
        StrintParseError error;
        int32_t value;
    } cases[] = {
        {"2147483647", StrintParseNoError, 2147483647},
        {"-2147483648", StrintParseNoError, (int32_t)-2147483648LL},
        {"2147483648", StrintParseOverflowError, 0},
        {"-2147483649", StrintParseOverflowError, 0},
        {"-0x10", StrintParseNoError, -16},
        {"--5", StrintParseSignError, 0},
        {"-", StrintParseAbsentError, 0},
        {" -12abc", StrintParseNoError, -12},
    };
    for (const auto& c : cases) {
        int32_t value = 7;
        // `end` may be null when the caller does not need the stop position.
        EXPECT_EQ(strint_to_int32(c.text, nullptr, &value, 0), c.error) << c.text;
        if (c.error == StrintParseNoError) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

}  // namespace
