// Text from outside (command lines, requests, files) quoted in messages and logs: every byte that
// is not printable ASCII is written as "\xHH", and a backslash as "\\", so a reply or a log line
// never carries control bytes or broken UTF-8 from its input.
#pragma once

#include <cstddef>

#include "mirt/core/string.h"

inline void printable_append(MirtString* out, const char* text, size_t size) {
    static const char kHex[] = "0123456789ABCDEF";
    for (size_t i = 0; i < size; i++) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\\') {
            mirt_string_cat_str(out, "\\\\");
        } else if (c >= 0x20 && c < 0x7F) {
            mirt_string_push_back(out, static_cast<char>(c));
        } else {
            const char escaped[] = {'\\', 'x', kHex[c >> 4], kHex[c & 0xF], '\0'};
            mirt_string_cat_str(out, escaped);
        }
    }
}

// `text` is zero-terminated.
inline void printable_append_str(MirtString* out, const char* text) {
    size_t size = 0;
    while (text[size]) size++;
    printable_append(out, text, size);
}
