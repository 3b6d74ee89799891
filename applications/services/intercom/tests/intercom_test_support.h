// A live link for tests: the core runtime, the board's co-processor model on serial port 1 and
// the intercom service in this process, plus recorders for link events and log lines.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "coprocessor/coprocessor.h"
#include "intercom/intercom.h"
#include "mirt/core/log.h"
#include "mirt/core/pubsub.h"
#include "mirt/core/record.h"
#include "mirt/core/thread.h"

namespace intercom_test {

struct RecordedEvent {
    IntercomEventType type;
    std::string message;
    bool in_sync;
};

class Recorder {
public:
    void add_event(const IntercomEvent* event) {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back({event->type, event->message ? event->message : "", event->is_in_sync});
        cv_.notify_all();
    }
    void add_log(const uint8_t* data, size_t size) {
        // INTERCOM_TEST_LOG=1 echoes the firmware log to standard error for diagnosis.
        static const bool echo = getenv("INTERCOM_TEST_LOG") != nullptr;
        if (echo) fwrite(data, 1, size, stderr);
        std::lock_guard<std::mutex> lock(mutex_);
        log_.append(reinterpret_cast<const char*>(data), size);
        cv_.notify_all();
    }
    // Waits until `predicate` holds for the recorded state.
    template <typename Predicate>
    bool wait(Predicate predicate, uint32_t timeout_ms) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                            [&] { return predicate(events_, log_); });
    }
    bool wait_log(const std::string& text, uint32_t timeout_ms) {
        return wait([&](const auto&, const std::string& log) { return log.find(text) != log.npos; },
                    timeout_ms);
    }
    std::vector<RecordedEvent> events() {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    std::string log() {
        std::lock_guard<std::mutex> lock(mutex_);
        return log_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<RecordedEvent> events_;
    std::string log_;
};

inline Recorder& recorder() {
    static Recorder* instance = new Recorder();
    return *instance;
}

// Starts everything once per process and returns the link, in sync with the co-processor.
inline Intercom* start_link() {
    static Intercom* intercom = [] {
        mirt_thread_init();
        mirt_record_init();
        std::thread(mirt_thread_scrub).detach();
        mirt_log_add_handler(MirtLogHandler{
            [](const uint8_t* data, size_t size, void*) { recorder().add_log(data, size); },
            nullptr});
        coprocessor_start();
        MirtThread* thread = mirt_thread_alloc_service("IntercomSrv", 1024, intercom_srv, nullptr);
        mirt_thread_set_appid(thread, "intercom");
        mirt_thread_start(thread);
        auto* link = static_cast<Intercom*>(mirt_record_open(INTERCOM_RECORD));
        mirt_pubsub_subscribe(
            intercom_get_pubsub(link),
            [](const void* message, void*) {
                recorder().add_event(static_cast<const IntercomEvent*>(message));
            },
            nullptr);
        return link;
    }();
    EXPECT_TRUE(coprocessor_wait_in_sync(5000));
    return intercom;
}

// Polls `predicate` every 2 ms until it holds or the time-out passes; returns its last value.
template <typename Predicate>
bool poll_until(Predicate predicate, uint32_t timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!predicate()) {
        if (std::chrono::steady_clock::now() >= deadline) return predicate();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Death tests re-execute the binary: the test process has threads that fork would not copy.
inline void threadsafe_death_tests() {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
}

}  // namespace intercom_test
