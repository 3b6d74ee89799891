// The rules of a device name.
#include <cstring>

#include "applications/services/device_name/device_name.h"
#include "mirt/core/check.h"
#include "toolbox/printable.h"

namespace {

constexpr const char* kAllowedPunctuation = " !()-_=+;:,.?'|";

// Letters, digits and the listed punctuation. The '\0' test is needed because strchr would match
// the string's own terminator.
bool allowed(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return c != '\0' && strchr(kAllowedPunctuation, c) != nullptr;
}

// Sets the reason only when an error string was given, and always returns false.
bool fail(MirtString* error, const char* text) {
    if (error) mirt_string_set_str(error, text);
    return false;
}

}  // namespace

// The checks run in order: empty, longer than 20 bytes, each byte, then only spaces. So "   "
// passes the byte loop and is refused last. Only the first refused byte is reported, for example
// '#' in "a#b".
bool device_name_validate_bytes(const char* name, size_t size, MirtString* error) {
    mirt_check(name || size == 0);
    if (size == 0) return fail(error, "Name is empty");
    if (size > DEVICE_NAME_MAX_LENGTH) {
        if (error)
            mirt_string_printf(error, "Name exceeds %d characters", (int)DEVICE_NAME_MAX_LENGTH);
        return false;
    }
    bool only_spaces = true;
    for (size_t i = 0; i < size; i++) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (!allowed(c)) {
            if (error) {
                mirt_string_set_str(error, "Disallowed character: ");
                printable_append(error, &name[i], 1);
            }
            return false;
        }
        if (c != ' ') only_spaces = false;
    }
    if (only_spaces) return fail(error, "Name can't consist of only spaces");
    return true;
}

// strlen stops at the first NUL, so this form cannot see a NUL byte.
bool device_name_validate(const char* name, MirtString* error) {
    mirt_check(name);
    return device_name_validate_bytes(name, strlen(name), error);
}
