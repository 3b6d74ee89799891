// The processor's faults end in the crash report with the device's fault text.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>

#include "mirt_hal/fault.h"

namespace {

// The volatile load and noinline make the access really happen at the given address instead of
// being optimised away.
__attribute__((noinline)) int read_at(uintptr_t address) {
    return *reinterpret_cast<volatile int*>(address);
}

// The processor traps on this; the sanitizer would report it first.
__attribute__((noinline, no_sanitize("undefined"))) int divide(int a, int b) {
    return a / b;
}

TEST(FaultDeathTest, MemoryFaultsNameTheirKind) {
    // The threadsafe style re-runs the test binary for each death test, so the fault handler is
    // installed in a fresh process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        uintptr_t (*address)();
        const char* expected;
    } cases[] = {
        {"null page", [] { return uintptr_t{0x10}; },
         "Mem fault:\r\n - data access violation\r\n -- at 0x10\r\n -- NULL pointer dereference"
         "(.|\r|\n)*MemManage"},
        {"protected page in RAM",
         [] {
             // A page mapped with no access rights; reading 8 bytes into it faults inside mapped
             // memory and is reported as an MPU fault.
             void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
             return reinterpret_cast<uintptr_t>(page) + 8;
         },
         " -- MPU fault, possibly stack overflow(.|\r|\n)*MemManage"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                mirt_hal_fault_init();
                read_at(c.address());
            },
            testing::ExitedWithCode(3), c.expected);
    }
}

TEST(FaultDeathTest, DivisionByZeroIsAUsageFault) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            mirt_hal_fault_init();
            volatile int zero = 0;
            volatile int result = divide(1, zero);
            (void)result;
        },
        testing::ExitedWithCode(3), "Usage fault\r\n - division by zero(.|\r|\n)*UsageFault");
}

}  // namespace
