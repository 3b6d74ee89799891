// The front LED matrix's row scan: a second serial port streams a scan-order table (one byte per
// scan line) to the row shift registers by a circular DMA, the scan timer latches them once per
// scan line, and a grayscale clock drives the LED chips. Interrupts are one-shot: enabling one
// arms it for its next event, after which it is disarmed until enabled again.
#pragma once

#include <cstddef>
#include <cstdint>

typedef void (*MirtHalFrontScanCallback)(void* context);

// Starts the scan over a copy of `table` (timer, grayscale clock, port, circular DMA).
void mirt_hal_front_scan_init(const uint8_t* table, size_t size);
// Replaces the table that the circular DMA streams (from the next pass on).
void mirt_hal_front_scan_load(const uint8_t* table, size_t size);
// Stops the scan and disarms both interrupts.
void mirt_hal_front_scan_deinit();
// The scan DMA's pass-complete interrupt (end of the next pass over the table); null disarms.
void mirt_hal_front_scan_pass_irq(MirtHalFrontScanCallback callback, void* context);
// The scan timer's update interrupt (next scan-line update); null disarms.
void mirt_hal_front_scan_timer_irq(MirtHalFrontScanCallback callback, void* context);
