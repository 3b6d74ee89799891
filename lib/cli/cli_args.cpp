// Helpers for commands: argument words, usage lines, Ctrl+C polling.
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "cli/cli.h"
#include "mirt/core/check.h"
#include "mirt/core/stdio.h"

namespace {

// ETX, the byte a terminal sends for Ctrl+C.
constexpr char kEtx = 0x03;

// Removes the first `count` bytes and trims what is left.
void drop_and_trim(MirtString* args, size_t count) {
    mirt_string_right(args, count);
    mirt_string_trim(args);
}

}  // namespace

bool cli_is_pipe_broken_or_is_etx_next_char(PipeSide* pipe) {
    mirt_check(pipe);
    // A broken pipe counts as a stop request. So does a failed one-byte read below.
    if (pipe_state(pipe) == PipeStateBroken) return true;
    // When nothing is waiting, the function returns without blocking, so polling it in a loop is
    // cheap.
    if (pipe_bytes_available(pipe) == 0) return false;
    char c = 0;
    // The byte is consumed even when it is not ETX, so an ordinary typed character is lost to
    // later readers.
    if (pipe_receive(pipe, &c, 1) != 1) return true;
    return c == kEtx;
}

void cli_print_usage(const char* cmd, const char* usage, const char* arg) {
    mirt_check(cmd);
    mirt_check(usage);
    mirt_check(arg);
    mirt_printf("%s: illegal option -- %s\r\nusage: %s %s", cmd, arg, cmd, usage);
}

size_t args_get_first_word_length(const MirtString* args) {
    mirt_check(args);
    const size_t space = mirt_string_search_char(args, ' ');
    // With no space the whole string is one word, so "42" gives 2. A leading space gives 0, which
    // makes the readers below fail.
    return space == MIRT_STRING_FAILURE ? mirt_string_size(args) : space;
}

bool args_read_int_and_trim(MirtString* args, int32_t* value) {
    mirt_check(args);
    mirt_check(value);
    const size_t length = args_get_first_word_length(args);
    if (length == 0) return false;
    MirtString* word = mirt_string_alloc();
    // The word is copied alone so that strtol cannot read past it into the next argument.
    mirt_string_set_n(word, args, 0, length);
    const char* text = mirt_string_get_cstr(word);
    char* end = nullptr;
    errno = 0;
    const long parsed = strtol(text, &end, 10);
    // The whole word must parse. For "12x 3", end stops after 2 characters against a length of 3,
    // so the call fails and args is left untouched. The range check rejects values that fit a long
    // but not int32_t.
    const bool ok =
        errno == 0 && end == text + length && parsed >= INT32_MIN && parsed <= INT32_MAX;
    mirt_string_free(word);
    if (!ok) return false;
    *value = static_cast<int32_t>(parsed);
    // Only on success does args lose the word: "-5 foo" gives -5 and leaves "foo".
    drop_and_trim(args, length);
    return true;
}

bool args_read_string_and_trim(MirtString* args, MirtString* word) {
    mirt_check(args);
    mirt_check(word);
    const size_t length = args_get_first_word_length(args);
    if (length == 0) return false;
    mirt_string_set_n(word, args, 0, length);
    drop_and_trim(args, length);
    return true;
}

bool args_read_probably_quoted_string_and_trim(MirtString* args, MirtString* word) {
    mirt_check(args);
    mirt_check(word);
    // The size must be above 1, so a lone quote falls through to plain word reading.
    if (mirt_string_size(args) > 1 && mirt_string_get_char(args, 0) == '"') {
        const size_t closing = mirt_string_search_char(args, '"', 1);
        if (closing != MIRT_STRING_FAILURE) {
            // For the args "a b" c, the closing quote is at index 4, so the word is the 3
            // characters a b. Dropping 5 bytes and trimming leaves "c".
            mirt_string_set_n(word, args, 1, closing - 1);
            drop_and_trim(args, closing + 1);
            return true;
        }
    }
    // An unclosed quote is read as a plain word, with the quote character kept, up to the first
    // space.
    return args_read_string_and_trim(args, word);
}
