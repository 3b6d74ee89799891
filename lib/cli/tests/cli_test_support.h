// A shell on a pipe, driven from the test like a terminal: send keys, wait for output.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "cli/cli.h"
#include "cli/shell/cli_shell.h"
#include "containers/pipe/pipe.h"
#include "mirt/core/record.h"
#include "mirt/core/stdio.h"
#include "mirt/core/thread.h"

namespace cli_test {

inline void start_runtime() {
    static std::once_flag once;
    std::call_once(once, [] {
        mirt_thread_init();
        mirt_record_init();
        std::thread(mirt_thread_scrub).detach();
    });
}

inline void test_motd(void*) {
    mirt_printf("Hello from the test\r\n");
}

class ShellTerminal {
public:
    static constexpr size_t kCapacity = 1024;

    explicit ShellTerminal(CliRegistry* registry, const char* prompt = nullptr) {
        bundle_ = pipe_alloc(kCapacity, 1);
        shell_ = cli_shell_alloc(test_motd, nullptr, bundle_.bobs_side, registry, nullptr);
        if (prompt) cli_shell_set_prompt(shell_, prompt);
        cli_shell_start(shell_);
    }

    ~ShellTerminal() {
        if (bundle_.alices_side) pipe_free(bundle_.alices_side);
        cli_shell_join(shell_);
        cli_shell_free(shell_);
        pipe_free(bundle_.bobs_side);
    }

    void send(const std::string& keys) {
        ASSERT_EQ(pipe_send(bundle_.alices_side, keys.data(), keys.size()), keys.size());
    }

    // Sends without checking the count: the peer side may go away meanwhile.
    void send_unchecked(const std::string& keys) {
        pipe_send(bundle_.alices_side, keys.data(), keys.size());
    }

    // Waits (without reading it) until the shell's output fills this side's receive buffer.
    bool wait_until_output_full(int limit_ms) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
        while (pipe_bytes_available(bundle_.alices_side) < kCapacity) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    // Waits until `needle` appears in the output not yet consumed; consumes everything up to
    // and including it and returns that text. Fails the test on time-out.
    std::string expect(const std::string& needle, int limit_ms = 5000) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
        for (;;) {
            const size_t at = pending_.find(needle);
            if (at != std::string::npos) {
                std::string taken = pending_.substr(0, at + needle.size());
                pending_.erase(0, at + needle.size());
                return taken;
            }
            if (std::chrono::steady_clock::now() > until) {
                ADD_FAILURE() << "no " << testing::PrintToString(needle) << " in output "
                              << testing::PrintToString(pending_);
                return "";
            }
            pump(10);
        }
    }

    // Collects output for `ms` milliseconds and returns (and consumes) it.
    std::string drain(int ms = 100) {
        pump(ms);
        std::string taken = pending_;
        pending_.clear();
        return taken;
    }

    // Ends the client side, as a vanished peer does; the shell then stops.
    void hang_up() {
        pipe_free(bundle_.alices_side);
        bundle_.alices_side = nullptr;
    }

    CliShell* shell() { return shell_; }
    void join() { cli_shell_join(shell_); }

private:
    void pump(int ms) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        do {
            const size_t available = pipe_bytes_available(bundle_.alices_side);
            if (available) {
                std::string chunk(available, '\0');
                const size_t got = pipe_receive(bundle_.alices_side, chunk.data(), available);
                pending_.append(chunk.data(), got);
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        } while (std::chrono::steady_clock::now() < until);
    }

    PipeSideBundle bundle_{};
    CliShell* shell_ = nullptr;
    std::string pending_;
};

}  // namespace cli_test
