// Serial port 1 of the board: the wire between the processor's UART and the network
// co-processor's UART, with the lines that go along with it.
//
// - Byte stream, 8N1: every byte takes ten bit times at the transmitting end's baud rate
//   (11 250 000 baud by default, so 1 125 000 bytes/s). Each direction has its own wire thread
//   that paces bytes against the host's monotonic clock; a busy line keeps its own schedule, so
//   host sleep jitter does not add up. A transmission started in reaction to a completion
//   (within 5 ms) is scheduled from the true end of the previous one plus the reaction time:
//   the host waking the wire thread late is not charged to the line.
// - Receivers: a UART always receives. A byte goes into the armed receive DMA buffer; without
//   DMA into an 8-byte receive FIFO (the first bytes of a DMA started later come from there).
//   Bytes that find neither are lost (overrun).
// - RTS/CTS: with flow control on, a transmitter sends only while the other end's RTS is
//   asserted; an end with flow control asserts RTS while it has room (armed DMA or FIFO space)
//   and its RTS is not held off. A held RTS (a peer that "holds CTS") therefore stalls the
//   other side's transmission for as long as it lasts.
// - Whole-transfer DMA both ways with a completion callback each.
// - The open-drain request line shared by both ends: a pulse from one end calls the other end's
//   falling-edge handler, when one is armed.
// - The co-processor's reset and boot-select lines, driven by the processor (and by board
//   control, which can hold the co-processor in reset); the co-processor model listens.
//
// Callbacks run on the board's wire threads without the link's lock held; the hardware layer
// turns the processor end's callbacks into interrupts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

constexpr uint32_t SERIAL_LINK_DEFAULT_BAUD = 11250000;
constexpr size_t SERIAL_LINK_FIFO_DEPTH = 8;

enum class SerialLinkEnd : uint8_t { Processor = 0, Coprocessor = 1 };

struct SerialLinkCallbacks {
    std::function<void()> tx_complete;  // a DMA transmission has left the wire
    std::function<void()> rx_complete;  // the armed DMA buffer is full
    std::function<void()> rx_data;      // a byte entered the receive FIFO
};

struct SerialLinkStats {
    uint64_t bytes_sent;  // by this end
    uint64_t overruns;    // bytes this end lost for lack of room
    uint64_t frames_corrupted;
};

// Configuration of one end.
void serial_link_set_callbacks(SerialLinkEnd end, SerialLinkCallbacks callbacks);
void serial_link_set_baud(SerialLinkEnd end, uint32_t baud);
uint32_t serial_link_get_baud(SerialLinkEnd end);
void serial_link_set_flow_control(SerialLinkEnd end, bool enabled);
// The end's RTS output when flow control is on: false holds the peer's transmitter.
void serial_link_set_rts_enabled(SerialLinkEnd end, bool enabled);
// A powered-down end neither receives (RTS off, bytes lost) nor finishes transmissions (its
// running transmission is dropped).
void serial_link_set_powered(SerialLinkEnd end, bool powered);

// Transmit. Copies `data`; false while another transmission of this end runs or size is 0.
bool serial_link_tx_start(SerialLinkEnd end, const uint8_t* data, size_t size);
// Drops the rest of the running transmission (no completion callback).
void serial_link_tx_abort(SerialLinkEnd end);
bool serial_link_tx_busy(SerialLinkEnd end);
// Sends and waits up to `timeout_ms` for the bytes to leave; on time-out aborts and returns
// false. No completion callback: for byte-wise protocols, not for DMA users.
bool serial_link_tx_blocking(SerialLinkEnd end, const uint8_t* data, size_t size,
                             uint32_t timeout_ms);

// Receive. The buffer stays owned by the caller and must live until completion or stop.
bool serial_link_rx_dma_start(SerialLinkEnd end, uint8_t* buffer, size_t size);
// Disarms the DMA; returns the bytes it had received.
size_t serial_link_rx_dma_stop(SerialLinkEnd end);
size_t serial_link_rx_available(SerialLinkEnd end);  // bytes in the FIFO
size_t serial_link_rx_read(SerialLinkEnd end, uint8_t* data, size_t size);
void serial_link_rx_clear(SerialLinkEnd end);  // empties the FIFO

// Request line. Pulsing drives it low briefly; the other end's armed handler runs once.
void serial_link_request_pulse(SerialLinkEnd end);
// Arms (or with null disarms) the falling-edge handler of `end`.
void serial_link_set_request_handler(SerialLinkEnd end, std::function<void()> handler);

// Co-processor reset and boot-select lines. The reset line is low while the processor drives
// it low or board control holds it; a change calls the listener with (reset_low, boot_low).
void serial_link_drive_reset(bool low);
void serial_link_drive_boot_select(bool low);
void serial_link_hold_reset(bool hold);  // board control
bool serial_link_reset_is_low();
bool serial_link_boot_select_is_low();
void serial_link_set_reset_listener(std::function<void(bool reset_low, bool boot_low)> listener);

// Faults. The next transmission of `from` of at least `min_size` bytes gets its second-last
// byte inverted on the wire (a broken check value for a frame).
void serial_link_corrupt_next(SerialLinkEnd from, size_t min_size);

SerialLinkStats serial_link_get_stats(SerialLinkEnd end);
