// The front LED matrix's data link: a dual-line serial port (line 0 SDI, line 1 LE) with its
// data clock, fed either by polled writes or by its memory-to-peripheral DMA channel. Each byte
// carries four data clocks, most significant pair first; in each pair the upper bit is LE.
#pragma once

#include <cstddef>
#include <cstdint>

typedef void (*MirtHalFrontLinkCallback)(void* context);

// Clocks, pins and the DMA channel; deinit stops a transfer and releases them.
void mirt_hal_front_link_init();
void mirt_hal_front_link_deinit();
// Polled transfer: returns when the bytes are out. Any context.
void mirt_hal_front_link_tx(const uint8_t* data, size_t size);
// Arms the DMA with `data` (which must stay valid until completion) and its completion
// interrupt; does not start it. Arming again abandons a transfer that has not completed.
void mirt_hal_front_link_dma_arm(const uint8_t* data, size_t size, MirtHalFrontLinkCallback done,
                                 void* context);
// Starts the armed transfer (any context; nothing when nothing is armed). `done` runs in
// interrupt context when the last byte is out.
void mirt_hal_front_link_dma_start();
