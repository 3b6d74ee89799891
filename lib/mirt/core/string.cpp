// MirtString over the firmware heap.
#include "mirt/core/string.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "mirt/core/check.h"
#include "mirt/core/memmgr.h"

// Content lives in `local` until it outgrows MIRT_STRING_INLINE_CAPACITY bytes, then in `heap`.
// data() chooses between them by testing `heap`, so `heap` has to be null exactly while the inline
// buffer is in use. Every edit rewrites the terminator after the content.
struct MirtString {
    char* heap;       // content buffer when the content does not fit inline, else null
    size_t size;      // bytes of content, terminator not counted
    size_t capacity;  // bytes of content the current buffer holds, terminator not counted
    // Holds MIRT_STRING_INLINE_CAPACITY content bytes plus the terminator. Once the content has
    // moved to `heap`, this buffer stays unused until mirt_string_reset.
    char local[MIRT_STRING_INLINE_CAPACITY + 1];
};

namespace {

// Floor for the first heap buffer, in content bytes. A string leaving its inline buffer then skips
// several tiny reallocations.
constexpr size_t kMinimumHeapCapacity = 15;
// printf output up to this size is formatted on the stack before it is copied in.
constexpr size_t kFormatStackBuffer = 128;

// Every read and write goes through this choice. A pointer it returns stays valid only until the
// next growth, when ensure_capacity replaces the buffer.
char* data(MirtString* s) {
    return s->heap ? s->heap : s->local;
}
const char* data(const MirtString* s) {
    return s->heap ? s->heap : s->local;
}
// Built from the stored size rather than strlen, so comparisons and searches treat any zero byte
// written by mirt_string_set_char as content.
std::string_view view(const MirtString* s) {
    return {data(s), s->size};
}

// Crashes on a null string and passes it through, so the public functions can check and use the
// pointer in one expression.
const MirtString* checked(const MirtString* s) {
    mirt_check(s);
    return s;
}
MirtString* checked(MirtString* s) {
    mirt_check(s);
    return s;
}

// Grows the buffer so that it holds `needed` bytes of content, keeping the content.
void ensure_capacity(MirtString* s, size_t needed) {
    // Never shrinks. A request at or below the current capacity changes nothing, and that includes
    // any request that still fits inline.
    if (needed <= s->capacity) return;
    // Keeps needed + 1 from wrapping. This line is reached only with capacity < needed, so it also
    // keeps capacity * 2 below SIZE_MAX.
    mirt_check(needed < SIZE_MAX / 2);
    // Example: a 7-byte inline string asked for 10 bytes gets max(10, 14, 15) = 15. That buffer,
    // asked for 20, gets max(20, 30, 15) = 30.
    size_t capacity = std::max({needed, s->capacity * 2, kMinimumHeapCapacity});
    char* buffer = static_cast<char*>(mirt_malloc(capacity + 1));
    // The extra byte in the allocation and the size + 1 copy carry the terminator across.
    memcpy(buffer, data(s), s->size + 1);
    // Releases the previous heap buffer. When the content was inline, `heap` is still null here
    // and `local` is simply left behind.
    mirt_free(s->heap);
    s->heap = buffer;
    s->capacity = capacity;
}

// Tests against the whole buffer up to its terminator slot, not just the content, so a source
// anywhere in the current storage counts as inside.
bool points_into(const MirtString* s, const char* p) {
    const char* begin = data(s);
    return p >= begin && p <= begin + s->capacity;
}

// Replaces `length` bytes at `position` with `count` bytes from `source`. The source may lie
// inside the string itself.
void replace_range(MirtString* s, size_t position, size_t length, const char* source,
                   size_t count) {
    // position may equal size, which is how appends are expressed; beyond that it crashes.
    mirt_check(position <= s->size);
    // A length running past the end removes only up to the end. Example: size 5, position 3,
    // length 10 gives 2.
    length = std::min(length, s->size - position);
    // A source inside the string could be freed by ensure_capacity or shifted by the memmove below
    // before it is read. It is therefore copied to a separate block first, and the call is
    // repeated with that copy, which is not inside the string.
    if (count && points_into(s, source)) {
        char* copy = static_cast<char*>(mirt_malloc(count));
        memcpy(copy, source, count);
        replace_range(s, position, length, copy, count);
        mirt_free(copy);
        return;
    }
    // Example: size 10, position 2, length 3, count 1 gives new_size 8 and tail 5. Bytes 5..9 move
    // to 3..7, one source byte lands at 2 and the terminator at 8.
    size_t new_size = s->size - length + count;
    ensure_capacity(s, new_size);
    char* d = data(s);
    size_t tail = s->size - position - length;
    // memmove, because the tail's old and new places overlap whenever the size changes by less
    // than the tail's length.
    memmove(d + position + count, d + position + length, tail);
    // Guarded so that the null source with count zero passed by mirt_string_right and
    // mirt_string_trim never reaches memcpy.
    if (count) memcpy(d + position, source, count);
    s->size = new_size;
    // Written every time, because the memmove moves the tail without its old terminator.
    d[new_size] = '\0';
}

// Only shortens. Buffer and capacity stay, so regrowing up to the capacity needs no allocation.
void truncate(MirtString* s, size_t size) {
    if (size >= s->size) return;
    s->size = size;
    data(s)[size] = '\0';
}

// Makes the capacity match the inline buffer; mirt_string_reset relies on this after dropping the
// heap buffer.
void init(MirtString* s) {
    s->capacity = MIRT_STRING_INLINE_CAPACITY;
}

// Formats into a scratch buffer first, so the arguments may refer to the string itself, then
// replaces [position, size) with the result. Returns the formatted length or a negative error.
int format_into(MirtString* s, size_t position, const char* format, va_list args) {
    mirt_check(format);
    char stack[kFormatStackBuffer];
    va_list copy;
    // vsnprintf consumes a va_list and a second pass may be needed. Each pass therefore works on
    // its own copy, and `args` is left for the caller's va_end.
    va_copy(copy, args);
    int length = vsnprintf(stack, sizeof(stack), format, copy);
    va_end(copy);
    // On a format error nothing has been written to the string yet.
    if (length < 0) return length;
    // The terminator needs room too: a 127-byte result fits on the stack, but 128 takes the heap
    // path.
    if (static_cast<size_t>(length) < sizeof(stack)) {
        // The replaced range runs to the end. Position 0 makes this a set; position size makes it
        // an append.
        replace_range(s, position, s->size - position, stack, length);
        return length;
    }
    // Second pass at exactly the size the first pass reported; for example, 200 bytes allocates
    // 201.
    char* buffer = static_cast<char*>(mirt_malloc(static_cast<size_t>(length) + 1));
    va_copy(copy, args);
    vsnprintf(buffer, static_cast<size_t>(length) + 1, format, copy);
    va_end(copy);
    replace_range(s, position, s->size - position, buffer, length);
    mirt_free(buffer);
    return length;
}

}  // namespace

MirtString* mirt_string_alloc() {
    MirtString* s = static_cast<MirtString*>(mirt_malloc(sizeof(MirtString)));
    init(s);
    return s;
}

MirtString* mirt_string_alloc_set(const MirtString* source) {
    MirtString* s = mirt_string_alloc();
    mirt_string_set(s, source);
    return s;
}

MirtString* mirt_string_alloc_set_str(const char* text) {
    MirtString* s = mirt_string_alloc();
    mirt_string_set_str(s, text);
    return s;
}

MirtString* mirt_string_alloc_printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    MirtString* s = mirt_string_alloc_vprintf(format, args);
    va_end(args);
    return s;
}

MirtString* mirt_string_alloc_vprintf(const char* format, va_list args) {
    MirtString* s = mirt_string_alloc();
    mirt_string_vprintf(s, format, args);
    return s;
}

void mirt_string_free(MirtString* string) {
    checked(string);
    mirt_free(string->heap);
    mirt_free(string);
}

void mirt_string_reset(MirtString* string) {
    checked(string);
    mirt_free(string->heap);
    // A null heap and an inline-sized capacity are restored together, so data() and
    // ensure_capacity agree on the buffer.
    string->heap = nullptr;
    string->size = 0;
    string->local[0] = '\0';
    init(string);
}

void mirt_string_reserve(MirtString* string, size_t capacity) {
    // A request below the current capacity changes nothing; content is kept either way.
    ensure_capacity(checked(string), capacity);
}

void mirt_string_move(MirtString* destination, MirtString* source) {
    checked(destination);
    checked(source);
    // With the same object, the buffer would be freed and then the object itself.
    mirt_check(destination != source);
    mirt_free(destination->heap);
    // Copies the whole object, inline bytes and heap pointer alike, so the destination takes over
    // the source's buffer. The source object is then freed without that buffer, which now belongs
    // to the destination.
    memcpy(destination, source, sizeof(MirtString));
    mirt_free(source);
}

const char* mirt_string_get_cstr(const MirtString* string) {
    // Points into the current buffer, so any edit that grows the string invalidates it.
    return data(checked(string));
}

size_t mirt_string_size(const MirtString* string) {
    return checked(string)->size;
}

bool mirt_string_empty(const MirtString* string) {
    return checked(string)->size == 0;
}

char mirt_string_get_char(const MirtString* string, size_t index) {
    // The terminator's index is out of range here.
    mirt_check(index < checked(string)->size);
    return data(string)[index];
}

void mirt_string_set_char(MirtString* string, size_t index, char c) {
    mirt_check(index < checked(string)->size);
    data(string)[index] = c;
}

size_t mirt_string_utf8_length(const MirtString* string) {
    size_t count = 0;
    for (unsigned char byte : view(checked(string))) {
        // Counts every byte whose top two bits are not 10, that is ASCII and lead bytes. Example:
        // 'a', 0xC3, 0xA9 counts 2.
        if ((byte & 0xC0) != 0x80) count++;
    }
    return count;
}

size_t mirt_string_hash(const MirtString* string) {
    // FNV-1a, 64 bits.
    uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char byte : view(checked(string))) {
        hash ^= byte;
        hash *= 0x100000001b3ull;
    }
    return static_cast<size_t>(hash);
}

void mirt_string_set(MirtString* string, const MirtString* source) {
    checked(string);
    checked(source);
    // Self-assignment returns early; otherwise replace_range would copy the whole content aside
    // only to write it back.
    if (string == source) return;
    replace_range(string, 0, string->size, data(source), source->size);
}

void mirt_string_set_str(MirtString* string, const char* text) {
    checked(string);
    mirt_check(text);
    replace_range(string, 0, string->size, text, strlen(text));
}

void mirt_string_set_n(MirtString* string, const MirtString* source, size_t start, size_t length) {
    checked(string);
    checked(source);
    mirt_check(start <= source->size);
    // Example: source "hello", start 3, length 10 gives min(10, 2) = 2, so the string becomes
    // "lo".
    length = std::min(length, source->size - start);
    // The source may be the string itself; replace_range copies it aside first.
    replace_range(string, 0, string->size, data(source) + start, length);
}

int mirt_string_printf(MirtString* string, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int result = mirt_string_vprintf(string, format, args);
    va_end(args);
    return result;
}

int mirt_string_vprintf(MirtString* string, const char* format, va_list args) {
    int result = format_into(checked(string), 0, format, args);
    // format_into leaves the string unchanged on error. The set variant empties it here, while the
    // cat variant keeps it.
    if (result < 0) truncate(string, 0);
    return result;
}

void mirt_string_cat(MirtString* string, const MirtString* tail) {
    checked(string);
    checked(tail);
    // Appending a string to itself works: data(tail) then points into the string, and
    // replace_range copies it first.
    replace_range(string, string->size, 0, data(tail), tail->size);
}

void mirt_string_cat_str(MirtString* string, const char* tail) {
    checked(string);
    mirt_check(tail);
    replace_range(string, string->size, 0, tail, strlen(tail));
}

int mirt_string_cat_printf(MirtString* string, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int result = mirt_string_cat_vprintf(string, format, args);
    va_end(args);
    return result;
}

int mirt_string_cat_vprintf(MirtString* string, const char* format, va_list args) {
    return format_into(checked(string), string->size, format, args);
}

void mirt_string_push_back(MirtString* string, char c) {
    checked(string);
    // The byte's address is the parameter's own, never inside the string, so no copy is made.
    replace_range(string, string->size, 0, &c, 1);
}

int mirt_string_cmp(const MirtString* a, const MirtString* b) {
    // Byte-wise over the stored sizes; a string that is a prefix of the other compares less.
    return view(checked(a)).compare(view(checked(b)));
}

int mirt_string_cmp_str(const MirtString* a, const char* b) {
    mirt_check(b);
    return view(checked(a)).compare(b);
}

int mirt_string_cmpi_str(const MirtString* a, const char* b) {
    mirt_check(b);
    const unsigned char* left = reinterpret_cast<const unsigned char*>(data(checked(a)));
    const unsigned char* right = reinterpret_cast<const unsigned char*>(b);
    size_t size = a->size;
    size_t i = 0;
    // Stops at the end of the content or at b's terminator, whichever comes first. Only ASCII A to
    // Z are folded, by adding 32.
    for (; i < size && right[i]; i++) {
        int l = (left[i] >= 'A' && left[i] <= 'Z') ? left[i] + 32 : left[i];
        int r = (right[i] >= 'A' && right[i] <= 'Z') ? right[i] + 32 : right[i];
        // Returns the difference of the folded bytes, so only its sign carries meaning.
        if (l != r) return l - r;
    }
    // Example: "ABCD" against "abc" runs out of b first and returns 1; "abc" against "ABCD"
    // returns -1.
    if (i < size) return 1;
    return right[i] ? -1 : 0;
}

bool mirt_string_equal(const MirtString* a, const MirtString* b) {
    return view(checked(a)) == view(checked(b));
}

bool mirt_string_equal_str(const MirtString* a, const char* b) {
    mirt_check(b);
    return view(checked(a)) == b;
}

bool mirt_string_start_with(const MirtString* string, const MirtString* prefix) {
    return view(checked(string)).starts_with(view(checked(prefix)));
}

bool mirt_string_start_with_str(const MirtString* string, const char* prefix) {
    mirt_check(prefix);
    return view(checked(string)).starts_with(prefix);
}

bool mirt_string_end_with_str(const MirtString* string, const char* suffix) {
    mirt_check(suffix);
    return view(checked(string)).ends_with(suffix);
}

size_t mirt_string_search_str(const MirtString* string, const char* needle, size_t start) {
    mirt_check(needle);
    std::string_view v = view(checked(string));
    // start equal to the size is allowed, so an empty needle is found there; beyond the size
    // nothing can match.
    if (start > v.size()) return MIRT_STRING_FAILURE;
    size_t found = v.find(needle, start);
    return found == std::string_view::npos ? MIRT_STRING_FAILURE : found;
}

size_t mirt_string_search_char(const MirtString* string, char c, size_t start) {
    std::string_view v = view(checked(string));
    // Here start equal to the size fails too, because no byte exists at that position.
    if (start >= v.size()) return MIRT_STRING_FAILURE;
    size_t found = v.find(c, start);
    return found == std::string_view::npos ? MIRT_STRING_FAILURE : found;
}

size_t mirt_string_search_rchar(const MirtString* string, char c, size_t start) {
    std::string_view v = view(checked(string));
    // Searches the whole content for the last match. If that match lies before start, there is no
    // match at or after start either.
    size_t found = v.rfind(c);
    if (found == std::string_view::npos || found < start) return MIRT_STRING_FAILURE;
    return found;
}

void mirt_string_left(MirtString* string, size_t count) {
    truncate(checked(string), count);
}

void mirt_string_right(MirtString* string, size_t count) {
    checked(string);
    // replace_range clamps count, so a count past the end empties the string. The null source is
    // never read, since count is zero.
    replace_range(string, 0, count, nullptr, 0);
}

void mirt_string_mid(MirtString* string, size_t start, size_t length) {
    // Example: "abcdefgh" with start 2 and length 3: right leaves "cdefgh", then left leaves
    // "cde".
    mirt_string_right(string, start);
    mirt_string_left(string, length);
}

void mirt_string_trim(MirtString* string, const char* chars) {
    mirt_check(chars);
    std::string_view v = view(checked(string));
    size_t first = v.find_first_not_of(chars);
    // Every byte is in `chars` (this includes empty content), so nothing remains.
    if (first == std::string_view::npos) {
        truncate(string, 0);
        return;
    }
    size_t last = v.find_last_not_of(chars);
    // The end is cut before the start. Truncation moves no bytes, so `first`, taken from the
    // original content, still indexes the same byte for the removal below. Example: "  ab \n"
    // gives first 2 and last 3, then "  ab", then "ab".
    truncate(string, last + 1);
    replace_range(string, 0, first, nullptr, 0);
}

void mirt_string_replace_at(MirtString* string, size_t position, size_t length,
                            const char* replacement) {
    checked(string);
    mirt_check(replacement);
    // The replacement may lie inside the string; replace_range copies it first.
    replace_range(string, position, length, replacement, strlen(replacement));
}

size_t mirt_string_replace_str(MirtString* string, const char* find, const char* replacement,
                               size_t start) {
    // An empty `find` would match at `start` every time, so it is rejected.
    mirt_check(find && *find);
    size_t position = mirt_string_search_str(string, find, start);
    if (position != MIRT_STRING_FAILURE) {
        // Removes exactly strlen(find) bytes, the span that was matched.
        mirt_string_replace_at(string, position, strlen(find), replacement);
    }
    return position;
}

void mirt_string_to_upper_in_place(MirtString* string) {
    char* d = data(checked(string));
    for (size_t i = 0; i < string->size; i++) {
        // ASCII a to z only, by subtracting 32. All other bytes, UTF-8 sequences included, stay
        // unchanged.
        if (d[i] >= 'a' && d[i] <= 'z') d[i] = static_cast<char>(d[i] - 32);
    }
}
