/*
 * Fills buffers from the operating system's getrandom under one mutex. It loops because getrandom
 * may return fewer bytes than asked for or be interrupted; any other failure stops the system.
 */
#include "mirt_hal/random.h"

#include <sys/random.h>

#include <cerrno>
#include <mutex>

#include "mirt/core/check.h"

namespace {
std::mutex g_random_mutex;  // the generator serves one caller at a time
}

void mirt_hal_random_fill_buf(void* buffer, size_t length) {
    mirt_check(buffer || length == 0);
    std::lock_guard lock(g_random_mutex);
    auto* bytes = static_cast<uint8_t*>(buffer);
    while (length > 0) {
        const ssize_t n = getrandom(bytes, length, 0);
        if (n < 0) {
            mirt_check(errno == EINTR);
            continue;
        }
        bytes += n;
        length -= (size_t)n;
    }
}

uint32_t mirt_hal_random_get() {
    uint32_t value;
    mirt_hal_random_fill_buf(&value, sizeof(value));
    return value;
}
