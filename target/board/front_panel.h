// The front panel's board side: the LED matrix model (led_matrix.h) behind the data link, the
// row-scan DMA, the scan timer and the supply line, with the timing that ties them together.
// The link's data clock runs at 20 MHz (4 clocks per byte); the row scan makes one pass over
// its 24 scan lines every millisecond and the scan timer updates once per scan line. Interrupts
// reach the firmware through board_interrupt_raise. The firmware side is mirt_hal/front_link.h,
// mirt_hal/front_scan.h and mirt_hal/display_power.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "board/interrupts.h"

// Polled transfer on the data link: the bytes reach the chips before the call returns.
void board_front_link_write(const uint8_t* data, size_t size);
// The data DMA: armed with a buffer and a completion handler, started later (from any context);
// the bytes are taken at the start and reach the chips when the transfer ends, then `done` is
// raised. Arming again or stopping abandons a transfer that has not ended (no completion).
void board_front_link_dma_arm(const uint8_t* data, size_t size, BoardIrqHandler done,
                              void* context);
void board_front_link_dma_start();
void board_front_link_dma_stop();

// The row scan: a circular DMA over `table` (copied; load again to change it).
void board_front_scan_start(const uint8_t* table, size_t size);
void board_front_scan_load(const uint8_t* table, size_t size);
void board_front_scan_stop();
// One-shot interrupts: `handler` is raised once at the end of the next scan pass (pass) or at
// the next scan timer update (timer), then disarmed. A null handler disarms.
void board_front_scan_arm_pass_irq(BoardIrqHandler handler, void* context);
void board_front_scan_arm_timer_irq(BoardIrqHandler handler, void* context);

// Supply switch (the firmware's FrontPower line) and power-good sense (FrontPowerGood) are
// watched and driven by the board; a fault cuts the supply (the chips lose power and
// power-good falls) whatever the switch says.
void board_front_panel_attach();
void board_front_panel_set_power_fault(bool fault);

// What the panel shows now: 72 x 16 x 3 bytes, red, green, blue.
std::vector<uint8_t> board_front_panel_rgb();
// Frames completed by the chips so far (a frame is 384 latches per chip).
std::string board_front_panel_status_json();
