// Processor reset, sleep bookkeeping.
#pragma once

#include <cstdint>

[[noreturn]] void mirt_hal_power_reset();
[[noreturn]] void mirt_hal_cortex_system_reset();
void mirt_hal_power_insomnia_enter();
void mirt_hal_power_insomnia_exit();
bool mirt_hal_power_sleep_available();
uint8_t mirt_hal_power_insomnia_level();

// Jump targets of mirt_hal_cortex_jump.
typedef enum : uint8_t {
    MirtHalCortexJumpDFU = 0,    // the processor's built-in bootloader
    MirtHalCortexJumpSRAM = 1,   // an image at the start of RAM
    MirtHalCortexJumpFlash = 2,  // the start of flash
} MirtHalCortexJumpType;

// Undoes the early hardware set-up before a jump.
void mirt_hal_deinit_early();
// Interrupts off, system tick stopped, every interrupt enable and pending bit cleared, then the
// target's stack pointer and reset vector. On the simulated board there is no USB host to talk
// to the built-in DFU bootloader: the jump ends the simulation (status 0, a board message on
// standard error); the other targets are not part of this board.
[[noreturn]] void mirt_hal_cortex_jump(MirtHalCortexJumpType type);
