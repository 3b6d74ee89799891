// The board's USB-C port as the processor's UCPD block sees it: the block's status, interrupt
// mask, detectors, receiver and DMA buffer on one side, and the port partner at the other end of
// the cable on the other. A partner presents its pull-up (Type-C current) on one CC line and
// exchanges PD messages; the block's interrupt is raised through the board's interrupt context.
// Nothing here knows the firmware.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mirt_hal/ucpd.h"

class BoardUsbPartner {
public:
    virtual ~BoardUsbPartner() = default;
    // A message the sink sent (header first). Called in the sending thread (possibly the
    // board's interrupt context); must not block.
    virtual void on_sink_message(const uint8_t* data, size_t size) = 0;
    virtual void on_sink_hard_reset() = 0;
};

// The partner at the other end of the cable (null: nothing plugged). It must outlive its
// attachment.
void board_ucpd_attach_partner(BoardUsbPartner* partner);
// The partner's pull-up: `line` 1 or 2 (0: none) at voltage state `level` (1..3).
void board_ucpd_set_cc(uint8_t line, uint8_t level);
// A message from the partner. False when the sink's receiver did not take it (receiver off,
// other line, no DMA buffer armed): then no GoodCRC will come.
bool board_ucpd_partner_send(const uint8_t* data, size_t size);
// A hard reset from the partner; false when the receiver is off.
bool board_ucpd_partner_hard_reset();

// Faults: the next `count` transmissions of the sink are discarded instead of sent; while
// `lost` is set the detectors never report a Type-C event.
void board_ucpd_discard_next_tx(uint32_t count);
void board_ucpd_set_typec_events_lost(bool lost);

// The firmware side (mirt_hal/ucpd.cpp).
void board_ucpd_init_sink(MirtHalUcpdCallback callback, void* context);
void board_ucpd_deinit();
uint32_t board_ucpd_status();
void board_ucpd_clear(uint32_t events);
void board_ucpd_set_interrupts(uint32_t events);
uint32_t board_ucpd_interrupts();
void board_ucpd_cc_states(uint8_t* cc1, uint8_t* cc2);
void board_ucpd_set_detectors(bool enabled);
void board_ucpd_select_cc(uint8_t line);
void board_ucpd_set_rx(bool enabled);
void board_ucpd_rx_dma(uint8_t* buffer, size_t size);
size_t board_ucpd_rx_size();
uint8_t board_ucpd_rx_ordered_set();
void board_ucpd_tx(const uint8_t* data, size_t size);
void board_ucpd_tx_hard_reset();
