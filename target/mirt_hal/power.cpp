/*
 * Processor reset, a nestable counter that blocks sleep, and jumps on the simulated board. Calls
 * to enter and exit the insomnia counter must pair. Sleep is available only while the count is
 * zero, and the count is read and changed only inside kernel critical sections.
 */
#include "mirt_hal/power.h"

#include <cstdio>

#include "board/board.h"
#include "board/board_dfu.h"
#include "mirt/core/check.h"
#include "mirt/core/kernel.h"

namespace {
uint8_t g_insomnia = 0;  // changed only inside the critical section
}

void mirt_hal_power_reset() {
    board_processor_reset();
}

void mirt_hal_cortex_system_reset() {
    board_processor_reset();
}

void mirt_hal_power_insomnia_enter() {
    mirt_kernel_enter_critical();
    // The count is 8 bits wide, so at most 255 enters can be nested.
    mirt_check(g_insomnia < 0xFF);
    g_insomnia++;
    mirt_kernel_exit_critical();
}

void mirt_hal_power_insomnia_exit() {
    mirt_kernel_enter_critical();
    mirt_check(g_insomnia > 0);
    g_insomnia--;
    mirt_kernel_exit_critical();
}

uint8_t mirt_hal_power_insomnia_level() {
    mirt_kernel_enter_critical();
    const uint8_t level = g_insomnia;
    mirt_kernel_exit_critical();
    return level;
}

bool mirt_hal_power_sleep_available() {
    return mirt_hal_power_insomnia_level() == 0;
}

void mirt_hal_deinit_early() {
    fflush(stdout);
}

void mirt_hal_cortex_jump(MirtHalCortexJumpType type) {
    if (type == MirtHalCortexJumpDFU) {
        board_enter_dfu_bootloader();
    }
    // Reached for any target other than DFU, or if the DFU entry returns.
    mirt_crash("Jump failed");
}
