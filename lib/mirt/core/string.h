// MirtString: the heap string through which interfaces pass text they may change.
//
// A string is always handled through a MirtString* from one of the alloc functions and released
// with mirt_string_free. It is always zero-terminated. Short contents (up to
// MIRT_STRING_INLINE_CAPACITY bytes) live inside the object; longer ones in a heap buffer that
// grows by doubling. Positions and sizes are bytes. Searches that find nothing return
// MIRT_STRING_FAILURE (the all-ones size_t). Formatting follows the C library's printf.
// Out-of-range positions and null pointers are programming errors and crash.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

typedef struct MirtString MirtString;

constexpr size_t MIRT_STRING_FAILURE = SIZE_MAX;
constexpr size_t MIRT_STRING_INLINE_CAPACITY = 7;
// Default character set of mirt_string_trim.
#define MIRT_STRING_WHITESPACE " \t\r\n"

// Life.
MirtString* mirt_string_alloc();
MirtString* mirt_string_alloc_set(const MirtString* source);
MirtString* mirt_string_alloc_set_str(const char* text);
MirtString* mirt_string_alloc_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
MirtString* mirt_string_alloc_vprintf(const char* format, va_list args);
void mirt_string_free(MirtString* string);
// Empties the string and releases its heap buffer.
void mirt_string_reset(MirtString* string);
// Makes room for at least `capacity` bytes of content (the terminator not counted).
void mirt_string_reserve(MirtString* string, size_t capacity);
// `destination` takes the contents of `source`; `source` is freed.
void mirt_string_move(MirtString* destination, MirtString* source);

// Access.
const char* mirt_string_get_cstr(const MirtString* string);
size_t mirt_string_size(const MirtString* string);
bool mirt_string_empty(const MirtString* string);
char mirt_string_get_char(const MirtString* string, size_t index);
void mirt_string_set_char(MirtString* string, size_t index, char c);
// Number of UTF-8 code points (bytes that do not continue a sequence).
size_t mirt_string_utf8_length(const MirtString* string);
size_t mirt_string_hash(const MirtString* string);

// Set and append.
void mirt_string_set(MirtString* string, const MirtString* source);
void mirt_string_set_str(MirtString* string, const char* text);
// Sets `string` to at most `length` bytes of `source` starting at `start` (start <= size).
void mirt_string_set_n(MirtString* string, const MirtString* source, size_t start, size_t length);
// The printf family returns the number of bytes written, or a negative value on a format error
// (the string is then left empty for set, unchanged for cat).
int mirt_string_printf(MirtString* string, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
int mirt_string_vprintf(MirtString* string, const char* format, va_list args);
void mirt_string_cat(MirtString* string, const MirtString* tail);
void mirt_string_cat_str(MirtString* string, const char* tail);
int mirt_string_cat_printf(MirtString* string, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
int mirt_string_cat_vprintf(MirtString* string, const char* format, va_list args);
void mirt_string_push_back(MirtString* string, char c);

// Compare (negative, zero, positive as strcmp) and search.
int mirt_string_cmp(const MirtString* a, const MirtString* b);
int mirt_string_cmp_str(const MirtString* a, const char* b);
int mirt_string_cmpi_str(const MirtString* a, const char* b);  // ASCII case-insensitive
bool mirt_string_equal(const MirtString* a, const MirtString* b);
bool mirt_string_equal_str(const MirtString* a, const char* b);
bool mirt_string_start_with(const MirtString* string, const MirtString* prefix);
bool mirt_string_start_with_str(const MirtString* string, const char* prefix);
bool mirt_string_end_with_str(const MirtString* string, const char* suffix);
// First occurrence at or after `start`.
size_t mirt_string_search_str(const MirtString* string, const char* needle, size_t start = 0);
size_t mirt_string_search_char(const MirtString* string, char c, size_t start = 0);
// Last occurrence at or after `start`.
size_t mirt_string_search_rchar(const MirtString* string, char c, size_t start = 0);

// Edit. Counts beyond the end are clamped.
void mirt_string_left(MirtString* string, size_t count);   // keep the first `count` bytes
void mirt_string_right(MirtString* string, size_t count);  // drop the first `count` bytes
void mirt_string_mid(MirtString* string, size_t start, size_t length);
// Removes every byte of `chars` from both ends.
void mirt_string_trim(MirtString* string, const char* chars = MIRT_STRING_WHITESPACE);
// Replaces `length` bytes at `position` (position <= size) with `replacement`.
void mirt_string_replace_at(MirtString* string, size_t position, size_t length,
                            const char* replacement);
// Replaces the first occurrence of `find` at or after `start`; returns its position or
// MIRT_STRING_FAILURE.
size_t mirt_string_replace_str(MirtString* string, const char* find, const char* replacement,
                               size_t start = 0);
void mirt_string_to_upper_in_place(MirtString* string);
