#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cassert>
#include <cstdlib>
#include <string>

#include "mirt/core/check.h"
#include "mirt/core/kernel.h"
#include "mirt/core/log.h"

namespace {

class CheckDeathTest : public testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Compiled without NDEBUG in every test build; the expression text is what the crash shows.
void failing_assert(int value) {
    assert(value == 42);
}

TEST_F(CheckDeathTest, EveryCrashPathNamesItsCause) {
    mirt_crash_install_abort_handler();
    // Known to the kernel before the signal arrives, as every firmware thread is: the report
    // then allocates nothing inside the signal handler.
    mirt_kernel_task_current();
    struct Case {
        const char* name;
        void (*crash)();
        const char* message;
    } cases[] = {
        {"check", [] { mirt_check(1 + 1 == 3); }, "mirt_check failed"},
        {"assert", [] { mirt_assert(false); }, "mirt_assert failed"},
        {"crash", [] { mirt_crash(); }, "Fatal Error"},
        {"crash with message", [] { mirt_crash("Kernel is Dead"); }, "Kernel is Dead"},
        {"abort", [] { abort(); }, "AbortHandler"},
        {"raised abort", [] { raise(SIGABRT); }, "AbortHandler"},
        {"standard assert", [] { failing_assert(7); }, "value == 42"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string pattern = std::string("\\[CRASH\\]\\[main\\] ") + c.message + "\r\n";
        EXPECT_EXIT(c.crash(), testing::ExitedWithCode(3), pattern);
    }
}

// The whole report, byte for byte where the host gives fixed values.
TEST_F(CheckDeathTest, ReportLayout) {
    std::string registers;
    for (int i = 0; i < 12; i++) registers += "\r\n\tr" + std::to_string(i) + " : 0";
    std::string pattern = "^\r\n\033\\[0;31m\\[CRASH\\]\\[main\\] boom" + registers +
                          "\r\n\tlr : [0-9a-f]+"
                          "\r\n\tstack watermark: [0-9]+"
                          "\r\n\t     heap total: 2275344"
                          "\r\n\t      heap free: [0-9]+"
                          "\r\n\t heap watermark: [0-9]+"
                          "\r\n\n"
                          "No additional crash handler defined.\r\n"
                          "\r\nSystem halted. Connect debugger for more info\r\n"
                          "\033\\[0m\r\n$";
    EXPECT_EXIT(mirt_crash("boom"), testing::ExitedWithCode(3), pattern);
}

void worker_that_crashes(void*) {
    mirt_crash("worker gave up");
}

TEST_F(CheckDeathTest, ContextNamesTheTaskOrInterrupt) {
    EXPECT_EXIT(
        {
            static MirtKernelTask task;
            if (!mirt_kernel_task_create(&task, worker_that_crashes, nullptr, "Worker", 16384,
                                         16)) {
                _exit(9);  // not the expected status: the test fails instead of waiting
            }
            for (;;) pause();
        },
        testing::ExitedWithCode(3), "\\[CRASH\\]\\[Worker\\] worker gave up\r\n");

    // From an interrupt there is no thread stack to report.
    EXPECT_EXIT(
        {
            mirt_kernel_isr_enter();
            mirt_crash("in handler");
        },
        testing::ExitedWithCode(3),
        "\\[CRASH\\]\\[ISR 0\\] in handler\r\n.*lr : [0-9a-f]+\r\n\t     heap total: ");

    mirt_crash_set_isr_name_callback([](uint32_t*) -> const char* { return "TIM6"; });
    EXPECT_EXIT(
        {
            mirt_kernel_isr_enter();
            mirt_crash("in handler");
        },
        testing::ExitedWithCode(3), "\\[CRASH\\]\\[ISR TIM6\\] in handler");
    mirt_crash_set_isr_name_callback([](uint32_t* number) -> const char* {
        *number = 54;
        return nullptr;
    });
    EXPECT_EXIT(
        {
            mirt_kernel_isr_enter();
            mirt_crash("in handler");
        },
        testing::ExitedWithCode(3), "\\[CRASH\\]\\[ISR 54\\] in handler");
    mirt_crash_set_isr_name_callback(nullptr);
}

// With a handler registered the report goes through it (here: each chunk marked with '#').
void marking_sink(const uint8_t* data, size_t size, void*) {
    ssize_t ignored = write(STDERR_FILENO, "#", 1);
    ignored = write(STDERR_FILENO, data, size);
    (void)ignored;
}

TEST_F(CheckDeathTest, ReportGoesThroughTheLogHandlers) {
    EXPECT_EXIT(
        {
            mirt_log_add_handler({marking_sink, nullptr});
            mirt_crash("via sink");
        },
        testing::ExitedWithCode(3),
        "#\r\n\033\\[0;31m\\[CRASH\\]#\\[#main#\\] #via sink#\r\n\tr#0# : #0.*"
        "#No additional crash handler defined.\r\n#\r\nSystem halted");
}

TEST_F(CheckDeathTest, WithoutTheHandlerAbortAndAssertBehaveAsUsual) {
    // A fresh child process: nothing installed there yet.
    EXPECT_EXIT(abort(), testing::KilledBySignal(SIGABRT), "");
    EXPECT_EXIT(failing_assert(1), testing::KilledBySignal(SIGABRT),
                "Assertion `value == 42' failed");
}

}  // namespace
