// The UCPD block over the board's USB-C port model (board/ucpd_port.h).
#include "mirt_hal/ucpd.h"

#include "board/ucpd_port.h"
#include "mirt/core/check.h"

// A null callback crashes. The context may be null.
void mirt_hal_ucpd_init_sink(MirtHalUcpdCallback callback, void* context) {
    if (!callback) mirt_crash("Invalid argument");
    board_ucpd_init_sink(callback, context);
}

void mirt_hal_ucpd_deinit() {
    board_ucpd_deinit();
}

uint32_t mirt_hal_ucpd_get_status() {
    return board_ucpd_status();
}

void mirt_hal_ucpd_clear(uint32_t events) {
    board_ucpd_clear(events);
}

void mirt_hal_ucpd_set_interrupts(uint32_t events) {
    board_ucpd_set_interrupts(events);
}

uint32_t mirt_hal_ucpd_get_interrupts() {
    return board_ucpd_interrupts();
}

// Both outputs are required, since the board writes the two line states together.
void mirt_hal_ucpd_get_cc_states(uint8_t* cc1, uint8_t* cc2) {
    if (!cc1 || !cc2) mirt_crash("Invalid argument");
    board_ucpd_cc_states(cc1, cc2);
}

void mirt_hal_ucpd_set_typec_detectors(bool enabled) {
    board_ucpd_set_detectors(enabled);
}

void mirt_hal_ucpd_select_cc(uint8_t line) {
    // Only 1 (CC1) and 2 (CC2) are accepted; any other value crashes.
    if (line != 1 && line != 2) mirt_crash("Invalid argument");
    board_ucpd_select_cc(line);
}

void mirt_hal_ucpd_set_rx_enabled(bool enabled) {
    board_ucpd_set_rx(enabled);
}

void mirt_hal_ucpd_rx_dma_start(uint8_t* buffer, size_t size) {
    // A null buffer or a size of 0 crashes. Null with 0 is kept for the stop call below.
    if (!buffer || size == 0) mirt_crash("Invalid argument");
    board_ucpd_rx_dma(buffer, size);
}

void mirt_hal_ucpd_rx_dma_stop() {
    // Stopping is the same board call with no buffer.
    board_ucpd_rx_dma(nullptr, 0);
}

size_t mirt_hal_ucpd_rx_size() {
    return board_ucpd_rx_size();
}

uint8_t mirt_hal_ucpd_rx_ordered_set() {
    return board_ucpd_rx_ordered_set();
}

void mirt_hal_ucpd_tx(const uint8_t* data, size_t size) {
    // A null pointer or a message of fewer than two bytes crashes before anything is sent.
    if (!data || size < 2) mirt_crash("Invalid argument");
    board_ucpd_tx(data, size);
}

void mirt_hal_ucpd_tx_hard_reset() {
    board_ucpd_tx_hard_reset();
}
