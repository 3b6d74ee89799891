// The crash report and the abort/assert hooks.
#include "mirt/core/check.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "mirt/core/kernel.h"
#include "mirt/core/log.h"
#include "mirt/core/log_i.h"
#include "mirt/core/memmgr.h"

// Crash state, kept where a debugger finds it: the message (pointer or code) and the registers
// r0 to r11 and the link register. A host thread has no r0..r11, so those words are stored as
// zeros; the link register is the address the crashing call returns to, which names the call
// site.
const char* __mirt_check_message;
uintptr_t __mirt_check_registers[13];

namespace {

constexpr size_t kRegisterCount = 13;
constexpr size_t kLinkRegister = 12;

std::atomic<bool> g_crashing{false};
thread_local bool t_crashing = false;
std::atomic<bool> g_abort_handler_installed{false};
std::atomic<MirtCrashIsrNameCallback> g_isr_name_callback{nullptr};

void put_hex(uintptr_t value) {
    char text[2 * sizeof(value) + 1];
    snprintf(text, sizeof(text), "%lx", static_cast<unsigned long>(value));
    mirt_log_puts(text);
}

void put_context(bool in_isr) {
    if (in_isr) {
        mirt_log_puts("[ISR ");
        uint32_t number = 0;
        MirtCrashIsrNameCallback callback = g_isr_name_callback;
        const char* name = callback ? callback(&number) : nullptr;
        if (name) {
            mirt_log_puts(name);
        } else {
            mirt_log_putu32(number);
        }
        mirt_log_puts("] ");
        return;
    }
    MirtKernelTaskHandle task = mirt_kernel_task_current();
    const char* name = task ? mirt_kernel_task_get_name(task) : nullptr;
    mirt_log_puts("[");
    mirt_log_puts(name ? name : "main");
    mirt_log_puts("] ");
}

const char* decode(const char* message) {
    if (message == MIRT_CRASH_CODE_FATAL) return "Fatal Error";
    if (message == MIRT_CRASH_CODE_ASSERT) return "mirt_assert failed";
    if (message == MIRT_CRASH_CODE_CHECK) return "mirt_check failed";
    return message;
}

void abort_signal_handler(int) {
    __mirt_crash_implementation("AbortHandler");
}

}  // namespace

[[noreturn]] __attribute__((noinline)) void __mirt_crash_implementation(const char* message) {
    uintptr_t link_register = reinterpret_cast<uintptr_t>(__builtin_return_address(0));

    // A crash inside the report itself ends the process at once; a second thread that crashes
    // while the report is printed waits for the first to end the process.
    if (t_crashing) _exit(MIRT_CRASH_EXIT_STATUS);
    t_crashing = true;
    if (g_crashing.exchange(true)) {
        for (;;) pause();
    }

    // On the device interrupts are masked here. The host keeps other threads and the interrupt
    // thread running for the moment until the process ends; their log output is dropped from
    // here on, and the report is written without the log mutex.
    mirt_log_enter_crash_mode();
    bool in_isr = mirt_kernel_is_isr();
    __mirt_check_message = message;
    for (size_t i = 0; i < kRegisterCount; i++) __mirt_check_registers[i] = 0;
    __mirt_check_registers[kLinkRegister] = link_register;

    mirt_log_puts("\r\n\033[0;31m[CRASH]");
    put_context(in_isr);
    mirt_log_puts(decode(message));

    for (uint32_t i = 0; i < kLinkRegister; i++) {
        mirt_log_puts("\r\n\tr");
        mirt_log_putu32(i);
        mirt_log_puts(" : ");
        put_hex(__mirt_check_registers[i]);
    }
    mirt_log_puts("\r\n\tlr : ");
    put_hex(__mirt_check_registers[kLinkRegister]);

    if (!in_isr) {
        MirtKernelTaskHandle task = mirt_kernel_task_current();
        mirt_log_puts("\r\n\tstack watermark: ");
        mirt_log_putu32(task ? mirt_kernel_task_get_stack_min_free(task) : 0);
    }

    mirt_log_puts("\r\n\t     heap total: ");
    mirt_log_putu32(static_cast<uint32_t>(memmgr_get_total_heap()));
    mirt_log_puts("\r\n\t      heap free: ");
    mirt_log_putu32(static_cast<uint32_t>(memmgr_get_free_heap()));
    mirt_log_puts("\r\n\t heap watermark: ");
    mirt_log_putu32(static_cast<uint32_t>(memmgr_get_minimum_free_heap()));
    mirt_log_puts("\r\n\n");

    mirt_crash_handler();

    mirt_log_puts("\r\nSystem halted. Connect debugger for more info\r\n");
    mirt_log_puts("\033[0m\r\n");

    // The halted device stands still until reset; the simulated one ends its process.
    fflush(stdout);
    fflush(stderr);
    _exit(MIRT_CRASH_EXIT_STATUS);
}

__attribute__((weak)) void mirt_crash_handler() {
    mirt_log_puts("No additional crash handler defined.\r\n");
}

void mirt_crash_install_abort_handler() {
    struct sigaction action = {};
    action.sa_handler = abort_signal_handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    int result = sigaction(SIGABRT, &action, nullptr);
    mirt_check(result == 0);
    g_abort_handler_installed = true;
}

void mirt_crash_set_isr_name_callback(MirtCrashIsrNameCallback callback) {
    g_isr_name_callback = callback;
}

// The C library's assertion failure. Once the abort handler is installed it crashes with the
// failed expression; before that it reports and aborts as the C library does.
extern "C" void __assert_fail(const char* assertion, const char* file, unsigned int line,
                              const char* function) noexcept {
    if (g_abort_handler_installed) __mirt_crash_implementation(assertion);
    fprintf(stderr, "%s: %s:%u: %s%sAssertion `%s' failed.\n", program_invocation_short_name, file,
            line, function ? function : "", function ? ": " : "", assertion);
    fflush(stderr);
    abort();
}
