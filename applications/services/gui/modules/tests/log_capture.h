// Collects the messages of log lines (the text after the level/tag prefix) while it lives.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "mirt/core/log.h"

class LogCapture {
public:
    // Registers this object as a log handler; the destructor removes the same handler and context
    // pair, which is why copying is barred.
    LogCapture() { mirt_log_add_handler(MirtLogHandler{on_bytes, this}); }
    ~LogCapture() { mirt_log_remove_handler(MirtLogHandler{on_bytes, this}); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Messages of complete lines with the given tag, in order.
    std::vector<std::string> messages(const std::string& tag) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> out;
        // A message starts after the bracketed tag and the escape sequence that follows it.
        const std::string marker = "[" + tag + "] \033[0m";
        size_t start = 0;
        // Only lines ended by \r\n count; a line still being written is left out.
        for (size_t end; (end = text_.find("\r\n", start)) != std::string::npos; start = end + 2) {
            std::string line = text_.substr(start, end - start);
            size_t at = line.find(marker);
            if (at != std::string::npos) out.push_back(line.substr(at + marker.size()));
        }
        return out;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        text_.clear();
    }

private:
    // Output may arrive in pieces from any thread that logs; the mutex orders these appends
    // against messages() and clear().
    static void on_bytes(const uint8_t* data, size_t size, void* context) {
        auto* self = static_cast<LogCapture*>(context);
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->text_.append(reinterpret_cast<const char*>(data), size);
    }
    std::mutex mutex_;
    std::string text_;
};
