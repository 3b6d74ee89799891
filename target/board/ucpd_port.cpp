/*
 * Emulates the processor's UCPD block on one side and the cable partner on the other, all state
 * living in one mutex-guarded block. The firmware side powers the block up with
 * board_ucpd_init_sink, arms the receiver (select a CC line, enable rx, give a DMA buffer) and
 * reads and clears status bits. The partner side sets its pull-up and sends messages or hard
 * resets. Each change ORs event bits into the status and, when the interrupt mask allows them,
 * queues irq in the board's interrupt context, which calls the firmware's callback outside the
 * lock. Partner callbacks are likewise made without the lock held.
 */
#include "board/ucpd_port.h"

#include <cstring>
#include <mutex>

#include "board/interrupts.h"

namespace {

struct Block {
    std::mutex mutex;
    bool on = false;
    MirtHalUcpdCallback callback = nullptr;
    void* context = nullptr;
    uint32_t status = 0;
    uint32_t interrupts = 0;
    bool detectors = false;
    // 0xFF fits no real word (each line is 0..3), so the next detection always differs from it.
    uint8_t reported_cc = 0xFF;  // CC1 * 4 + CC2 of the last Type-C event
    uint8_t partner_line = 0;
    uint8_t partner_level = 0;
    // 0 means no line selected; receiving and transmitting need this to equal partner_line.
    uint8_t selected = 0;
    bool rx = false;
    uint8_t* rx_buffer = nullptr;
    size_t rx_capacity = 0;
    size_t rx_size = 0;
    // Counts down once per discarded transmission in board_ucpd_tx.
    uint32_t discard_tx = 0;
    bool typec_lost = false;
    BoardUsbPartner* partner = nullptr;
    uint32_t generation = 0;  // interrupts raised for an older power-up are dropped
};

Block g_block;

// A line carries the partner's level only if the partner's pull-up is on that line; the other
// reads 0.
uint8_t cc_level(const Block& b, uint8_t line) {
    return b.partner_line == line ? b.partner_level : 0;
}

uint8_t cc_word(const Block& b) {
    return static_cast<uint8_t>(cc_level(b, 1) * 4 + cc_level(b, 2));
}

// The generation comes in through the context pointer, so an interrupt queued before a deinit or
// re-init is dropped here. The callback is copied under the lock and called after it is released,
// so the firmware may call back into this block.
void irq(void* context) {
    const auto generation = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(context));
    MirtHalUcpdCallback callback = nullptr;
    void* callback_context = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_block.mutex);
        if (!g_block.on || generation != g_block.generation) return;
        if ((g_block.status & g_block.interrupts) == 0) return;
        callback = g_block.callback;
        callback_context = g_block.context;
    }
    if (callback) callback(callback_context);
}

// With the lock held: sets `events` and raises the interrupt when one of them is enabled.
void set_events_locked(Block& b, uint32_t events) {
    // Status bits are kept even while masked or off, so enabling them later in
    // board_ucpd_set_interrupts raises the interrupt at once.
    b.status |= events;
    if (b.on && (events & b.interrupts)) {
        board_interrupt_raise(irq, reinterpret_cast<void*>(static_cast<uintptr_t>(b.generation)));
    }
}

// With the lock held: the detectors report a change of the line states.
void detect_locked(Block& b) {
    if (!b.on || !b.detectors || b.typec_lost) return;
    const uint8_t word = cc_word(b);
    if (word == b.reported_cc) return;
    uint32_t events = 0;
    // The upper two bits are CC1 and the lower two CC2; each line whose state changed gets its own
    // event.
    if ((word >> 2) != (b.reported_cc >> 2)) events |= MirtHalUcpdEventTypeCEvt1;
    if ((word & 3) != (b.reported_cc & 3)) events |= MirtHalUcpdEventTypeCEvt2;
    b.reported_cc = word;
    set_events_locked(b, events);
}

}  // namespace

void board_ucpd_attach_partner(BoardUsbPartner* partner) {
    std::lock_guard<std::mutex> lock(g_block.mutex);
    g_block.partner = partner;
}

void board_ucpd_set_cc(uint8_t line, uint8_t level) {
    std::lock_guard<std::mutex> lock(g_block.mutex);
    g_block.partner_line = (line == 1 || line == 2) && level ? line : 0;
    g_block.partner_level = g_block.partner_line ? (level > 3 ? 3 : level) : 0;
    detect_locked(g_block);
}

bool board_ucpd_partner_send(const uint8_t* data, size_t size) {
    std::lock_guard<std::mutex> lock(g_block.mutex);
    Block& b = g_block;
    if (!b.on || !b.rx || b.selected == 0 || b.selected != b.partner_line || !b.rx_buffer) {
        return false;
    }
    // A message longer than the armed buffer is cut to its capacity and flagged with overrun and
    // the error bit.
    const size_t taken = size < b.rx_capacity ? size : b.rx_capacity;
    memcpy(b.rx_buffer, data, taken);
    b.rx_size = taken;
    // The next message fails until board_ucpd_rx_dma arms a buffer again.
    b.rx_buffer = nullptr;  // one message per DMA start
    uint32_t events = MirtHalUcpdEventRxOrdDet | MirtHalUcpdEventRxMsgEnd;
    if (taken < size) events |= MirtHalUcpdEventRxOvr | MirtHalUcpdStatusRxErr;
    set_events_locked(b, events);
    return true;
}

bool board_ucpd_partner_hard_reset() {
    std::lock_guard<std::mutex> lock(g_block.mutex);
    if (!g_block.on || !g_block.rx || g_block.selected != g_block.partner_line) return false;
    set_events_locked(g_block, MirtHalUcpdEventRxHrstDet);
    return true;
}

// Replaces any remaining count rather than adding to it.
void board_ucpd_discard_next_tx(uint32_t count) {
    std::lock_guard<std::mutex> lock(g_block.mutex);
    g_block.discard_tx = count;
}

void board_ucpd_set_typec_events_lost(bool lost) {
    std::lock_guard<std::mutex> lock(g_block.mutex);
    g_block.typec_lost = lost;
}

void board_ucpd_init_sink(MirtHalUcpdCallback callback, void* context) {
    std::lock_guard<std::mutex> lock(g_block.mutex);
    Block& b = g_block;
    b.on = true;
    // Bumping the generation makes irq drop interrupts still queued from the previous power-up.
    b.generation++;
    b.callback = callback;
    b.context = context;
    b.status = 0;
    // The default mask enables the Type-C events on both lines and hard-reset detection only.
    b.interrupts =
        MirtHalUcpdEventTypeCEvt1 | MirtHalUcpdEventTypeCEvt2 | MirtHalUcpdEventRxHrstDet;
    b.selected = 0;
    b.rx = false;
    b.rx_buffer = nullptr;
    b.detectors = true;
    // The detectors' first reading is always reported, attached or not.
    b.reported_cc = 0xFF;
    // While Type-C events are lost, reported_cc stays 0xFF and no event is raised, so the first
    // detection after the fault clears reports the lines.
    if (!b.typec_lost) {
        b.reported_cc = cc_word(b);
        set_events_locked(b, MirtHalUcpdEventTypeCEvt1 | MirtHalUcpdEventTypeCEvt2);
    }
}

void board_ucpd_deinit() {
    {
        std::lock_guard<std::mutex> lock(g_block.mutex);
        // The mask and the recorded line states are kept; only power, callback, receiver and
        // status are reset.
        g_block.on = false;
        g_block.callback = nullptr;
        g_block.context = nullptr;
        g_block.rx = false;
        g_block.rx_buffer = nullptr;
        g_block.status = 0;
    }
    // A handler already running finishes before the caller frees what it uses.
    board_interrupt_flush();
}

uint32_t board_ucpd_status() {
    std::lock_guard<std::mutex> lock(g_block.mutex);
    return g_block.status;
}

void board_ucpd_clear(uint32_t events) {
    std::lock_guard<std::mutex> lock(g_block.mutex);
    g_block.status &= ~events;
    // The error bit belongs to the message that ended.
    if (events & MirtHalUcpdEventRxMsgEnd) g_block.status &= ~MirtHalUcpdStatusRxErr;
}

void board_ucpd_set_interrupts(uint32_t events) {
    std::lock_guard<std::mutex> lock(g_block.mutex);
    g_block.interrupts = events;
    // irq still checks power and generation, so a raise here while off does nothing.
    if (g_block.status & events) {
        board_interrupt_raise(irq,
                              reinterpret_cast<void*>(static_cast<uintptr_t>(g_block.generation)));
    }
}

uint32_t board_ucpd_interrupts() {
    std::lock_guard<std::mutex> lock(g_block.mutex);
    return g_block.interrupts;
}

void board_ucpd_cc_states(uint8_t* cc1, uint8_t* cc2) {
    std::lock_guard<std::mutex> lock(g_block.mutex);
    *cc1 = g_block.on ? cc_level(g_block, 1) : 0;
    *cc2 = g_block.on ? cc_level(g_block, 2) : 0;
}

void board_ucpd_set_detectors(bool enabled) {
    std::lock_guard<std::mutex> lock(g_block.mutex);
    g_block.detectors = enabled;
    // Re-enabling runs detection at once, so a change made while disabled is reported then.
    if (enabled) detect_locked(g_block);
}

void board_ucpd_select_cc(uint8_t line) {
    std::lock_guard<std::mutex> lock(g_block.mutex);
    g_block.selected = line;
}

void board_ucpd_set_rx(bool enabled) {
    std::lock_guard<std::mutex> lock(g_block.mutex);
    g_block.rx = enabled;
}

void board_ucpd_rx_dma(uint8_t* buffer, size_t size) {
    std::lock_guard<std::mutex> lock(g_block.mutex);
    g_block.rx_buffer = buffer;
    // A null buffer disarms the receiver with zero capacity.
    g_block.rx_capacity = buffer ? size : 0;
}

size_t board_ucpd_rx_size() {
    std::lock_guard<std::mutex> lock(g_block.mutex);
    return g_block.rx_size;
}

uint8_t board_ucpd_rx_ordered_set() {
    return MirtHalUcpdOrderedSetSop;  // the port carries SOP only
}

void board_ucpd_tx(const uint8_t* data, size_t size) {
    BoardUsbPartner* partner = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_block.mutex);
        Block& b = g_block;
        if (!b.on) return;
        // A pending discard wins even when the line matches; a transmission with no or the wrong
        // line selected is also reported as discarded, without consuming a discard.
        if (b.discard_tx > 0 || b.selected == 0 || b.selected != b.partner_line) {
            if (b.discard_tx > 0) b.discard_tx--;
            set_events_locked(b, MirtHalUcpdEventTxMsgDisc);
            return;
        }
        partner = b.partner;
    }
    // The partner is called without the lock: it may answer at once.
    if (partner) partner->on_sink_message(data, size);
    std::lock_guard<std::mutex> lock(g_block.mutex);
    set_events_locked(g_block, MirtHalUcpdEventTxMsgSent);
}

void board_ucpd_tx_hard_reset() {
    BoardUsbPartner* partner = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_block.mutex);
        if (!g_block.on) return;
        // The partner hears the hard reset only on the matching selected line, but the sent event
        // below is raised in every case once powered.
        if (g_block.selected != 0 && g_block.selected == g_block.partner_line) {
            partner = g_block.partner;
        }
    }
    if (partner) partner->on_sink_hard_reset();
    std::lock_guard<std::mutex> lock(g_block.mutex);
    set_events_locked(g_block, MirtHalUcpdEventHrstSent);
}
