// The board's serial port 1 on its own: pacing, the receive FIFO and DMA, RTS/CTS, overruns,
// the corrupting fault, the request line and the co-processor's reset lines. Both ends are
// driven directly; no firmware runs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "board/serial_link.h"

namespace {

using Clock = std::chrono::steady_clock;
// Shorthand for the two ends, which share one global link model across all tests in this file.
constexpr SerialLinkEnd P = SerialLinkEnd::Processor;
constexpr SerialLinkEnd C = SerialLinkEnd::Coprocessor;

// Polls every millisecond until `predicate` holds, returning false once `timeout_ms` has passed.
// Transfers progress in the background after `tx_start` returns, so results must be awaited rather
// than read at once.
template <typename Predicate>
bool eventually(Predicate predicate, int timeout_ms = 1000) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!predicate()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Both ends in a known state: powered, flow control as given, nothing armed or held.
void reset_link(bool flow_control) {
    // The link state persists between tests, so each test starts here. Transfers and DMA are
    // stopped before the FIFO is cleared, callbacks are reset to empty, and RTS and power are
    // turned back on.
    for (SerialLinkEnd end : {P, C}) {
        serial_link_tx_abort(end);
        serial_link_rx_dma_stop(end);
        serial_link_set_powered(end, true);
        serial_link_set_flow_control(end, flow_control);
        serial_link_set_rts_enabled(end, true);
        serial_link_set_baud(end, SERIAL_LINK_DEFAULT_BAUD);
        serial_link_set_callbacks(end, SerialLinkCallbacks{});
        serial_link_rx_clear(end);
    }
}

// Counts up from `seed` with 8-bit wraparound; bytes(3, 254) gives 254, 255, 0.
std::vector<uint8_t> bytes(size_t n, uint8_t seed) {
    std::vector<uint8_t> data(n);
    for (size_t i = 0; i < n; i++) data[i] = (uint8_t)(seed + i);
    return data;
}

// Twenty bytes exceed the receive FIFO. With flow control the sender pauses while the FIFO is full
// instead of overrunning, and resumes as reads make room. Zero overruns shows no byte was lost.
TEST(SerialLink, FlowControlStallsAtAFullFifoAndResumesWhenRead) {
    reset_link(true);
    const std::vector<uint8_t> data = bytes(20, 1);
    ASSERT_TRUE(serial_link_tx_start(P, data.data(), data.size()));
    ASSERT_TRUE(eventually([] { return serial_link_rx_available(C) == SERIAL_LINK_FIFO_DEPTH; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(serial_link_tx_busy(P));  // held by the receiver's RTS, nothing lost
    std::vector<uint8_t> received;
    ASSERT_TRUE(eventually([&] {
        uint8_t chunk[SERIAL_LINK_FIFO_DEPTH];
        const size_t n = serial_link_rx_read(C, chunk, sizeof(chunk));
        received.insert(received.end(), chunk, chunk + n);
        return received.size() == data.size();
    }));
    EXPECT_EQ(received, data);
    EXPECT_TRUE(eventually([] { return !serial_link_tx_busy(P); }));
    EXPECT_EQ(serial_link_get_stats(C).overruns, 0u);
}

// A second arm is refused while one is pending, and stopping an idle DMA reports zero bytes. Once
// the FIFO is full, a 12-byte DMA drains the FIFO first and then the rest of the stream. It fires
// the completion callback (the second callback member) exactly once and leaves the FIFO empty.
TEST(SerialLink, DmaTakesTheFifoBytesFirstAndCompletes) {
    reset_link(true);
    std::atomic<int> completions{0};
    serial_link_set_callbacks(C, SerialLinkCallbacks{nullptr, [&] { completions++; }, nullptr});
    std::vector<uint8_t> idle(4);
    ASSERT_TRUE(serial_link_rx_dma_start(C, idle.data(), idle.size()));
    EXPECT_FALSE(serial_link_rx_dma_start(C, idle.data(), idle.size()));  // already armed
    EXPECT_EQ(serial_link_rx_dma_stop(C), 0u);
    const std::vector<uint8_t> data = bytes(12, 40);
    ASSERT_TRUE(serial_link_tx_start(P, data.data(), data.size()));
    ASSERT_TRUE(eventually([] { return serial_link_rx_available(C) == SERIAL_LINK_FIFO_DEPTH; }));
    std::vector<uint8_t> buffer(12, 0);
    ASSERT_TRUE(serial_link_rx_dma_start(C, buffer.data(), buffer.size()));
    ASSERT_TRUE(eventually([&] { return completions == 1; }));
    EXPECT_EQ(buffer, data);
    EXPECT_EQ(serial_link_rx_available(C), 0u);
}

// While the receiver's RTS is off, a blocking send gives up after its 50 ms timeout and delivers
// nothing. With RTS back on, the same byte goes through.
TEST(SerialLink, HeldRtsKeepsATransmissionFromLeaving) {
    reset_link(true);
    serial_link_set_rts_enabled(C, false);
    const uint8_t byte = 0x55;
    EXPECT_FALSE(serial_link_tx_blocking(P, &byte, 1, 50));
    EXPECT_EQ(serial_link_rx_available(C), 0u);
    serial_link_set_rts_enabled(C, true);
    EXPECT_TRUE(serial_link_tx_blocking(P, &byte, 1, 50));
    uint8_t got = 0;
    EXPECT_EQ(serial_link_rx_read(C, &got, 1), 1u);
    EXPECT_EQ(got, 0x55);
}

// The overrun counter is cumulative across tests, so only the increase is checked. Of 30 bytes,
// the FIFO keeps its depth and every extra byte counts as one overrun.
TEST(SerialLink, WithoutFlowControlExtraBytesAreLost) {
    reset_link(false);
    const uint64_t before = serial_link_get_stats(C).overruns;
    const std::vector<uint8_t> data = bytes(30, 0);
    ASSERT_TRUE(serial_link_tx_blocking(P, data.data(), data.size(), 100));
    EXPECT_EQ(serial_link_rx_available(C), SERIAL_LINK_FIFO_DEPTH);
    EXPECT_EQ(serial_link_get_stats(C).overruns - before, 30u - SERIAL_LINK_FIFO_DEPTH);
}

// Flow control is off, so a DMA buffer takes the stream without overruns. 1125 bytes at 112 500
// bytes/s need 10 ms, and the bound allows 0.1 ms of slack.
TEST(SerialLink, BytesArePacedAtTheBaudRate) {
    reset_link(false);
    serial_link_set_baud(P, 1125000);  // 112 500 bytes/s: 1125 bytes take 10 ms
    std::vector<uint8_t> buffer(1125);
    ASSERT_TRUE(serial_link_rx_dma_start(C, buffer.data(), buffer.size()));
    const std::vector<uint8_t> data = bytes(1125, 3);
    const auto start = Clock::now();
    ASSERT_TRUE(serial_link_tx_blocking(P, data.data(), data.size(), 1000));
    EXPECT_GE(Clock::now() - start, std::chrono::microseconds(9900));
    EXPECT_EQ(buffer, data);
}

struct CorruptCase {
    size_t size;
    bool corrupted;
};

// The fault is armed once and fires only on a transfer of exactly 4 bytes. The 3-byte transfer
// leaves it armed, the first 4-byte transfer consumes it, and later transfers arrive intact. In
// the corrupted transfer the second-to-last byte is inverted: bytes 10, 11, 12, 13 arrive as 10,
// 11, 0xF3, 13.
TEST(SerialLink, CorruptsOnlyTheNextTransferOfTheGivenSize) {
    reset_link(true);
    serial_link_corrupt_next(P, 4);
    const CorruptCase cases[] = {{3, false}, {4, true}, {4, false}, {6, false}};
    for (const CorruptCase& c : cases) {
        std::vector<uint8_t> buffer(c.size);
        ASSERT_TRUE(serial_link_rx_dma_start(C, buffer.data(), buffer.size()));
        const std::vector<uint8_t> data = bytes(c.size, 10);
        ASSERT_TRUE(serial_link_tx_blocking(P, data.data(), data.size(), 100));
        std::vector<uint8_t> expected = data;
        if (c.corrupted) expected[c.size - 2] ^= 0xFF;
        EXPECT_EQ(buffer, expected) << "size " << c.size;
    }
}

// A pulse reaches only the opposite end's handler, and it runs before `request_pulse` returns,
// because the counts are checked at once. A null handler makes the pulse do nothing there. The
// processor's handler is cleared at the end because it captures these locals by reference.
TEST(SerialLink, RequestPulseReachesOnlyTheOtherArmedEnd) {
    reset_link(true);
    std::atomic<int> at_coprocessor{0};
    std::atomic<int> at_processor{0};
    serial_link_set_request_handler(C, [&] { at_coprocessor++; });
    serial_link_set_request_handler(P, [&] { at_processor++; });
    serial_link_request_pulse(P);
    EXPECT_EQ(at_coprocessor, 1);
    EXPECT_EQ(at_processor, 0);
    serial_link_set_request_handler(C, nullptr);
    serial_link_request_pulse(P);
    EXPECT_EQ(at_coprocessor, 1);
    serial_link_request_pulse(C);
    EXPECT_EQ(at_processor, 1);
    serial_link_set_request_handler(P, nullptr);
}

// Powering an end down cancels its transmission and refuses new ones. It also drops its RTS, so
// with flow control the peer's byte cannot leave within 30 ms. Power is restored for later tests.
TEST(SerialLink, PoweredDownEndNeitherReceivesNorFinishes) {
    reset_link(true);
    const std::vector<uint8_t> data = bytes(100, 0);
    ASSERT_TRUE(serial_link_tx_start(C, data.data(), data.size()));
    serial_link_set_powered(C, false);
    EXPECT_FALSE(serial_link_tx_busy(C));
    EXPECT_FALSE(serial_link_tx_start(C, data.data(), data.size()));
    const uint8_t byte = 1;
    EXPECT_FALSE(serial_link_tx_blocking(P, &byte, 1, 30));  // its RTS is off
    serial_link_set_powered(C, true);
}

// Reset reads low while board control either drives or holds it. The listener is called on every
// change of either input, even when the reported pair does not change. Six calls give six pairs,
// and releasing the drive while the hold remains still reports (true, true). The listener is
// cleared because it captures locals.
TEST(SerialLink, ResetLineIsLowWhileDrivenOrHeld) {
    std::vector<std::pair<bool, bool>> seen;
    std::mutex mutex;
    serial_link_set_reset_listener([&](bool reset_low, bool boot_low) {
        std::lock_guard<std::mutex> lock(mutex);
        seen.emplace_back(reset_low, boot_low);
    });
    serial_link_drive_boot_select(true);
    serial_link_drive_reset(true);
    serial_link_hold_reset(true);
    serial_link_drive_reset(false);
    EXPECT_TRUE(serial_link_reset_is_low());  // still held by board control
    serial_link_hold_reset(false);
    serial_link_drive_boot_select(false);
    EXPECT_FALSE(serial_link_reset_is_low());
    serial_link_set_reset_listener(nullptr);
    const std::vector<std::pair<bool, bool>> expected = {
        {false, true}, {true, true}, {true, true}, {true, true}, {false, true}, {false, false}};
    EXPECT_EQ(seen, expected);
}

}  // namespace
