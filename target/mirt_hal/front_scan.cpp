// The row scan over the board's front panel (board/front_panel.h).
#include "mirt_hal/front_scan.h"

#include "board/front_panel.h"
#include "mirt/core/check.h"

// Starts the scan immediately with `table`; a null table is fatal here and in `load`.
void mirt_hal_front_scan_init(const uint8_t* table, size_t size) {
    mirt_check(table);
    board_front_scan_start(table, size);
}

void mirt_hal_front_scan_load(const uint8_t* table, size_t size) {
    mirt_check(table);
    board_front_scan_load(table, size);
}

void mirt_hal_front_scan_deinit() {
    board_front_scan_stop();
}

// Both interrupts are one-shot, so a callback that wants every event must re-arm itself. Passing a
// null callback disarms.
void mirt_hal_front_scan_pass_irq(MirtHalFrontScanCallback callback, void* context) {
    board_front_scan_arm_pass_irq(callback, context);
}

void mirt_hal_front_scan_timer_irq(MirtHalFrontScanCallback callback, void* context) {
    board_front_scan_arm_timer_irq(callback, context);
}
