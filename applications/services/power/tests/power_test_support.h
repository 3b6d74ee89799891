// Shared by the power tests: the runtime started once with the log captured, and polling for an
// observable state with a deadline.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "mirt/core/log.h"
#include "mirt/core/record.h"
#include "mirt/core/thread.h"

namespace power_test {

// Left alive at exit: service threads may still log.
inline std::mutex& log_mutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}

inline std::string& log_buffer() {
    static auto* text = new std::string;
    return *text;
}

inline std::string log_text() {
    std::lock_guard<std::mutex> lock(log_mutex());
    return log_buffer();
}

inline bool logged(const std::string& text) {
    return log_text().find(text) != std::string::npos;
}

inline void clear_log() {
    std::lock_guard<std::mutex> lock(log_mutex());
    log_buffer().clear();
}

// Threads, records, the scrubber; the log at Debug level into log_text().
inline void start_runtime() {
    static bool started = [] {
        mirt_thread_init();
        mirt_record_init();
        std::thread(mirt_thread_scrub).detach();
        mirt_log_set_level(MirtLogLevelDebug);
        mirt_log_add_handler(MirtLogHandler{[](const uint8_t* data, size_t size, void*) {
                                                std::lock_guard<std::mutex> lock(log_mutex());
                                                log_buffer().append(
                                                    reinterpret_cast<const char*>(data), size);
                                            },
                                            nullptr});
        return true;
    }();
    (void)started;
}

// Polls `predicate` every 2 ms until it holds or the time-out passes; returns its last value.
template <typename Predicate>
bool poll_until(Predicate predicate, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!predicate()) {
        if (std::chrono::steady_clock::now() >= deadline) return predicate();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace power_test
