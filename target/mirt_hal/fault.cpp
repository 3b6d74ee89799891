#include "mirt_hal/fault.h"

#include <signal.h>

#include <cstdint>
#include <initializer_list>

#include "mirt/core/check.h"
#include "mirt/core/log.h"

// On the board the processor's faults arrive as signals: an access to an unmapped or protected
// address (a null pointer, a stack guard page) is SIGSEGV, a misaligned or impossible bus access
// SIGBUS, an integer division by zero or a floating-point trap SIGFPE, an undefined instruction
// SIGILL. Each handler prints what the device's fault handler prints and then crashes.
namespace {

constexpr uintptr_t kNullPageEnd = 0x100000;

void print_address(uintptr_t address, bool null_note_below_page) {
    mirt_log_puts(" -- at 0x");
    mirt_log_puthex32((uint32_t)address);
    mirt_log_puts("\r\n");
    if (null_note_below_page ? address < kNullPageEnd : address == 0) {
        mirt_log_puts(" -- NULL pointer dereference");
    } else if (null_note_below_page) {
        mirt_log_puts(" -- MPU fault, possibly stack overflow");
    }
}

void on_fault(int signal, siginfo_t* info, void*) {
    const auto address = reinterpret_cast<uintptr_t>(info->si_addr);
    switch (signal) {
        case SIGSEGV:
            mirt_log_puts("\r\n\033[0;31mMem fault:\r\n");
            mirt_log_puts(" - data access violation\r\n");
            print_address(address, true);
            mirt_log_puts("\033[0m\r\n");
            mirt_crash("MemManage");
        case SIGBUS:
            mirt_log_puts("\r\n\033[0;31mBus fault:\r\n");
            mirt_log_puts(info->si_code == BUS_ADRALN ? " - precise data access\r\n"
                                                      : " - imprecise data access\r\n");
            print_address(address, false);
            mirt_log_puts("\033[0m\r\n");
            mirt_crash("BusFault");
        case SIGFPE:
            if (info->si_code == FPE_INTDIV) {
                mirt_log_puts("\r\n\033[0;31mUsage fault\r\n - division by zero\r\n\033[0m");
                mirt_crash("UsageFault");
            }
            mirt_crash("FpuFault");
        case SIGILL:
            mirt_log_puts("\r\n\033[0;31mUsage fault\r\n - undefined instruction\r\n\033[0m");
            mirt_crash("UsageFault");
        default:
            mirt_crash("HardFault");
    }
}

}  // namespace

void mirt_hal_fault_init() {
    struct sigaction action = {};
    action.sa_sigaction = on_fault;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) sigaction(signal, &action, nullptr);
}
