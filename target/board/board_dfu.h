// The processor's built-in DFU bootloader on the simulated board.
#pragma once

// Nobody on this board speaks USB DFU to the bootloader, so the processor would wait there until
// a reset: the board says so on standard error and the simulation ends (status 0).
[[noreturn]] void board_enter_dfu_bootloader();
