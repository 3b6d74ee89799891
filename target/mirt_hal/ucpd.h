// The processor's USB Type-C / Power Delivery block (UCPD) as a sink: Type-C detectors on both
// CC lines, the PD receiver and transmitter with their DMA, and one interrupt for all events.
// Status bits follow the block's status register; the interrupt callback runs in interrupt
// context and reads and clears them.
#pragma once

#include <cstddef>
#include <cstdint>

typedef enum : uint32_t {
    MirtHalUcpdEventTxMsgDisc = 1u << 1,  // a transmission was discarded (the line was busy)
    MirtHalUcpdEventTxMsgSent = 1u << 2,
    MirtHalUcpdEventHrstSent = 1u << 5,
    MirtHalUcpdEventRxOrdDet = 1u << 9,  // an ordered set started a message
    MirtHalUcpdEventRxHrstDet = 1u << 10,
    MirtHalUcpdEventRxOvr = 1u << 11,     // the receive buffer was too small
    MirtHalUcpdEventRxMsgEnd = 1u << 12,  // a message ended (see MirtHalUcpdStatusRxErr)
    MirtHalUcpdStatusRxErr = 1u << 13,    // with RxMsgEnd: the message was received in error
    MirtHalUcpdEventTypeCEvt1 = 1u << 14,
    MirtHalUcpdEventTypeCEvt2 = 1u << 15,
} MirtHalUcpdEvent;

// Ordered sets reported by mirt_hal_ucpd_rx_ordered_set().
typedef enum : uint8_t {
    MirtHalUcpdOrderedSetSop = 0,
    MirtHalUcpdOrderedSetSop1 = 1,
    MirtHalUcpdOrderedSetSop2 = 2,
} MirtHalUcpdOrderedSet;

typedef void (*MirtHalUcpdCallback)(void* context);

// Switches the block on as a sink: CC pins analog, sink pull-downs on both lines, dead-battery
// pull-downs released, SOP and hard-reset reception, interrupts for Type-C events on either line
// and for received hard resets. The detectors report their first state as a Type-C event.
void mirt_hal_ucpd_init_sink(MirtHalUcpdCallback callback, void* context);
// Switches the block off and forgets the callback.
void mirt_hal_ucpd_deinit();

uint32_t mirt_hal_ucpd_get_status();
void mirt_hal_ucpd_clear(uint32_t events);
// The events that raise the interrupt (MirtHalUcpdEvent bits).
void mirt_hal_ucpd_set_interrupts(uint32_t events);
uint32_t mirt_hal_ucpd_get_interrupts();

// Type-C voltage state of each line: 0 open, 1 default USB, 2 1.5 A, 3 3.0 A.
void mirt_hal_ucpd_get_cc_states(uint8_t* cc1, uint8_t* cc2);
void mirt_hal_ucpd_set_typec_detectors(bool enabled);

// The PD PHY listens and talks on line 1 (CC1) or 2 (CC2).
void mirt_hal_ucpd_select_cc(uint8_t line);
void mirt_hal_ucpd_set_rx_enabled(bool enabled);
// Receive DMA: the next message is written to `buffer` (at most `size` bytes); one message per
// start.
void mirt_hal_ucpd_rx_dma_start(uint8_t* buffer, size_t size);
void mirt_hal_ucpd_rx_dma_stop();
// Size and ordered set of the last message received.
size_t mirt_hal_ucpd_rx_size();
uint8_t mirt_hal_ucpd_rx_ordered_set();

// Sends one SOP message by DMA; TxMsgSent or TxMsgDisc follows. Usable from interrupts.
void mirt_hal_ucpd_tx(const uint8_t* data, size_t size);
// Sends the Hard Reset ordered set; HrstSent follows.
void mirt_hal_ucpd_tx_hard_reset();
