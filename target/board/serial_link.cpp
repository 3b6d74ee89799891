/*
 * Models the two-ended serial wire. A single Link holds both ends' state under one mutex. It is
 * created on first use, never destroyed, and starts one detached wire thread per direction. Public
 * calls change an End under the lock and wake the wire thread that depends on it. A wire thread
 * takes a step of at most 256 bytes and sleeps until those bytes would have left the line. It then
 * delivers them into the receiver's DMA buffer or FIFO and runs the callbacks with the lock
 * released. A per-end generation counter lets an abort, power-down or new start during that sleep
 * discard the step.
 */
#include "board/serial_link.h"

#include <pthread.h>
#include <sys/prctl.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Largest run of bytes a wire thread moves per step: 256 bytes are about 230 us at full speed,
// short enough for flow control to act within a frame.
constexpr size_t kMaxStep = 256;
// Longest reaction to a completion that still counts as back-to-back.
constexpr auto kMaxReaction = std::chrono::milliseconds(5);

// State of one end, read and written only under Link::mutex; index 0 is the processor, 1 the
// co-processor.
struct End {
    SerialLinkCallbacks callbacks;
    // Only serial_link_set_baud changes it, and it never stores 0, so the byte-time division in
    // wire() has a nonzero divisor.
    uint32_t baud = SERIAL_LINK_DEFAULT_BAUD;
    bool flow_control = false;
    bool rts_enabled = true;
    bool powered = true;
    // Receive side.
    uint8_t* dma_rx = nullptr;
    size_t dma_rx_size = 0;
    // Bytes the armed DMA has written so far; when it reaches dma_rx_size the DMA disarms itself.
    size_t dma_rx_pos = 0;
    uint8_t fifo[SERIAL_LINK_FIFO_DEPTH] = {};
    // Ring buffer: fifo_head is the oldest byte, the next byte goes to (fifo_head + fifo_count) %
    // SERIAL_LINK_FIFO_DEPTH.
    size_t fifo_head = 0;
    size_t fifo_count = 0;
    // Transmit side.
    std::vector<uint8_t> tx;
    size_t tx_pos = 0;
    bool tx_active = false;
    bool tx_notify = true;  // false for blocking sends: no completion callback
    // Bumped by every start, abort, blocking time-out and power-down; a wire thread compares it
    // after sleeping to drop a step that no longer belongs to the running transfer.
    uint64_t tx_generation = 0;
    size_t corrupt_min_size = 0;  // 0: no fault pending
    // Host time at which the bytes scheduled so far have left the line; each step adds step byte
    // times to it.
    Clock::time_point line_free{};
    // Wake-up lateness of the host is not the wire's: a transmission started in reaction to a
    // completion is scheduled from the completion's true end plus the reaction time.
    Clock::time_point tx_start_at{};
    // Set by start_transmission so that only the first step of a transfer chooses its start from
    // tx_start_at or the current time.
    bool tx_first_step = false;
    // last_end is the scheduled end of the previous transfer and last_report the host time its
    // completion was seen; their gap is the host's lateness, which start_transmission removes.
    Clock::time_point last_end{};
    Clock::time_point last_report{};
    // Cleared when the end powers down.
    std::function<void()> request_handler;
    SerialLinkStats stats{};
};

class Link {
public:
    // Each thread captures this and loops forever, which is why link() never deletes the Link.
    Link() {
        for (int direction = 0; direction < 2; direction++) {
            std::thread([this, direction] { wire(direction); }).detach();
        }
    }

    std::mutex mutex;
    std::condition_variable wire_cv[2];  // wire thread of the direction sent by end i
    // Notified when a transmission finishes, is aborted or is dropped by power-down;
    // serial_link_tx_blocking waits on it.
    std::condition_variable tx_done_cv;
    End ends[2];
    bool reset_driven = false;
    bool reset_held = false;
    bool boot_low = false;
    std::function<void(bool, bool)> reset_listener;

    End& at(SerialLinkEnd end) { return ends[static_cast<int>(end)]; }

    // Room the receiving end offers to a transmitter (0 stalls a transmitter with flow control).
    static size_t room(const End& rx) {
        // A powered-off receiver offers no room, so a flow-controlled transmitter stalls instead
        // of losing bytes. With DMA armed only the rest of the DMA buffer counts; e.g. 3 bytes in
        // the FIFO leave 5 of 8.
        if (!rx.powered) return 0;
        if (rx.dma_rx) return rx.dma_rx_size - rx.dma_rx_pos;
        return SERIAL_LINK_FIFO_DEPTH - rx.fifo_count;
    }

    static bool cts(const End& tx, const End& rx) {
        // Flow control acts only when both ends enable it; otherwise the transmitter runs freely
        // and bytes that find no room become overruns.
        if (!tx.flow_control) return true;
        if (!rx.flow_control) return true;
        return rx.rts_enabled && room(rx) > 0;
    }

    // Wakes the wire that transmits into `end` after its receive side changed.
    void receiver_changed(SerialLinkEnd end) { wire_cv[1 - static_cast<int>(end)].notify_all(); }

    // Stores one byte at the receiving end. Sets the completion flags to report.
    static void deliver(End& rx, uint8_t byte, bool* rx_complete, bool* rx_data) {
        // Bytes sent to a powered-off end are counted as its overruns.
        if (!rx.powered) {
            rx.stats.overruns++;
        } else if (rx.dma_rx) {
            rx.dma_rx[rx.dma_rx_pos++] = byte;
            if (rx.dma_rx_pos == rx.dma_rx_size) {
                // The DMA disarms before the completion callback runs, so bytes arriving after it
                // go to the FIFO.
                rx.dma_rx = nullptr;
                rx.dma_rx_size = rx.dma_rx_pos = 0;
                *rx_complete = true;
            }
        } else if (rx.fifo_count < SERIAL_LINK_FIFO_DEPTH) {
            rx.fifo[(rx.fifo_head + rx.fifo_count) % SERIAL_LINK_FIFO_DEPTH] = byte;
            rx.fifo_count++;
            *rx_data = true;
        } else {
            rx.stats.overruns++;
        }
    }

    // The direction number is the index of the transmitting end.
    void wire(int direction) {
        char name[16];
        snprintf(name, sizeof(name), "board-wire%d", direction);
        pthread_setname_np(pthread_self(), name);
        // Byte times are microseconds: the default 50 us timer slack would stretch every frame.
        prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
        End& tx = ends[direction];
        End& rx = ends[1 - direction];
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            // A transfer that had to wait (idle line, or CTS off) starts again from now; one
            // that runs on keeps its schedule and catches up after a late wake-up.
            const bool waited = !(tx.tx_active && cts(tx, rx));
            wire_cv[direction].wait(lock, [&] { return tx.tx_active && cts(tx, rx); });
            size_t step = std::min(tx.tx.size() - tx.tx_pos, kMaxStep);
            // Under flow control a step never exceeds the receiver's room, which cts() guarantees
            // is at least 1, so no byte of it overruns.
            if (tx.flow_control && rx.flow_control) step = std::min(step, room(rx));
            const uint64_t generation = tx.tx_generation;
            // Ten bit times per byte: at the default 11 250 000 baud this is 888 ns, so a full
            // 256-byte step takes about 227 us.
            const auto byte_time = std::chrono::nanoseconds(10'000'000'000ull / tx.baud);
            const auto now = Clock::now();
            // A prompt follow-up starts at tx_start_at unless the line is still busy later.
            // Example: previous end scheduled at T, completion seen at T+0.3 ms, next start at
            // T+0.5 ms gives tx_start_at T+0.2 ms, and line_free moves from T to T+0.2 ms.
            if (tx.tx_first_step && now - tx.tx_start_at < kMaxReaction) {
                tx.line_free = std::max(tx.line_free, tx.tx_start_at);
            } else if ((waited || tx.tx_first_step) && tx.line_free < now) {
                tx.line_free = now;
            }
            tx.tx_first_step = false;
            tx.line_free += byte_time * step;
            const auto until = tx.line_free;
            lock.unlock();
            // Sleeps without the lock so the ends can be reconfigured meanwhile; an until already
            // past returns at once.
            std::this_thread::sleep_until(until);
            lock.lock();
            // A new start also changes the generation, so the stale step's bytes are never
            // delivered.
            if (!tx.tx_active || tx.tx_generation != generation) continue;  // aborted meanwhile
            bool rx_complete = false;
            bool rx_data = false;
            for (size_t i = 0; i < step; i++)
                deliver(rx, tx.tx[tx.tx_pos + i], &rx_complete, &rx_data);
            tx.tx_pos += step;
            tx.stats.bytes_sent += step;
            bool tx_complete = false;
            if (tx.tx_pos == tx.tx.size()) {
                tx.tx_active = false;
                tx_complete = true;
                // The completion is recorded at its scheduled end, not at the late wake-up;
                // start_transmission uses the gap to last_report.
                tx.last_end = until;
                tx.last_report = Clock::now();
                tx_done_cv.notify_all();
            }
            // Copies, so that a callback may replace the callbacks.
            std::function<void()> on_rx_complete = rx_complete ? rx.callbacks.rx_complete : nullptr;
            std::function<void()> on_rx_data = rx_data ? rx.callbacks.rx_data : nullptr;
            std::function<void()> on_tx_complete =
                tx_complete && tx.tx_notify ? tx.callbacks.tx_complete : nullptr;
            lock.unlock();
            // The receiver hears of the data before the transmitter hears of its completion.
            if (on_rx_complete) on_rx_complete();
            if (on_rx_data) on_rx_data();
            if (on_tx_complete) on_tx_complete();
            lock.lock();
        }
    }

    // Releases the caller's lock and leaves it released; the listener gets values copied under the
    // lock.
    void notify_reset_listener(std::unique_lock<std::mutex>& lock) {
        auto listener = reset_listener;
        const bool low = reset_driven || reset_held;
        const bool boot = boot_low;
        lock.unlock();
        if (listener) listener(low, boot);
    }
};

Link& link() {
    static Link* instance = new Link();  // the board's wire: lives until the process ends
    return *instance;
}

}  // namespace

// A wire thread that already copied the old callbacks may still call them once.
void serial_link_set_callbacks(SerialLinkEnd end, SerialLinkCallbacks callbacks) {
    Link& l = link();
    std::lock_guard<std::mutex> lock(l.mutex);
    l.at(end).callbacks = std::move(callbacks);
}

void serial_link_set_baud(SerialLinkEnd end, uint32_t baud) {
    Link& l = link();
    std::lock_guard<std::mutex> lock(l.mutex);
    // A baud of 0 is ignored; a change takes effect at the next step, since each step computes its
    // own byte time.
    if (baud > 0) l.at(end).baud = baud;
}

uint32_t serial_link_get_baud(SerialLinkEnd end) {
    Link& l = link();
    std::lock_guard<std::mutex> lock(l.mutex);
    return l.at(end).baud;
}

void serial_link_set_flow_control(SerialLinkEnd end, bool enabled) {
    Link& l = link();
    std::lock_guard<std::mutex> lock(l.mutex);
    l.at(end).flow_control = enabled;
    // Flow control takes part in CTS for both directions, so both wire threads re-check.
    l.wire_cv[0].notify_all();
    l.wire_cv[1].notify_all();
}

void serial_link_set_rts_enabled(SerialLinkEnd end, bool enabled) {
    Link& l = link();
    std::lock_guard<std::mutex> lock(l.mutex);
    l.at(end).rts_enabled = enabled;
    l.receiver_changed(end);
}

void serial_link_set_powered(SerialLinkEnd end, bool powered) {
    Link& l = link();
    std::lock_guard<std::mutex> lock(l.mutex);
    End& e = l.at(end);
    e.powered = powered;
    // Power-down drops the running transmission without a completion and disarms the receive DMA
    // without rx_complete. It also empties the FIFO, disarms the request handler and wakes a
    // blocking sender.
    if (!powered) {
        e.tx_active = false;
        e.tx_generation++;
        e.dma_rx = nullptr;
        e.dma_rx_size = e.dma_rx_pos = 0;
        e.fifo_count = 0;
        e.request_handler = nullptr;
        l.tx_done_cv.notify_all();
    }
    // The peer's wire re-checks CTS, since room here has just changed.
    l.receiver_changed(end);
}

namespace {

// Fails while this end transmits, for an empty send or when unpowered.
bool start_transmission(SerialLinkEnd end, const uint8_t* data, size_t size, bool notify) {
    Link& l = link();
    std::lock_guard<std::mutex> lock(l.mutex);
    End& e = l.at(end);
    if (e.tx_active || size == 0 || !e.powered) return false;
    e.tx.assign(data, data + size);
    // The fault hits only the first send of at least corrupt_min_size bytes and is then consumed.
    // Example: with 6 armed, a 4-byte send passes unharmed and a following 10-byte send has byte 8
    // inverted.
    if (e.corrupt_min_size > 0 && size >= e.corrupt_min_size && size >= 2) {
        e.tx[size - 2] ^= 0xFF;
        e.corrupt_min_size = 0;
        e.stats.frames_corrupted++;
    }
    e.tx_pos = 0;
    const auto now = Clock::now();
    // Within 5 ms of the last completion report, the start is placed that long after the previous
    // scheduled end rather than at the late host time.
    e.tx_start_at = now - e.last_report < kMaxReaction ? e.last_end + (now - e.last_report) : now;
    e.tx_first_step = true;
    e.tx_notify = notify;
    e.tx_active = true;
    e.tx_generation++;
    // Wakes the wire thread whose direction this end transmits on.
    l.wire_cv[static_cast<int>(end)].notify_all();
    return true;
}

}  // namespace

bool serial_link_tx_start(SerialLinkEnd end, const uint8_t* data, size_t size) {
    return start_transmission(end, data, size, true);
}

void serial_link_tx_abort(SerialLinkEnd end) {
    Link& l = link();
    std::lock_guard<std::mutex> lock(l.mutex);
    End& e = l.at(end);
    e.tx_active = false;
    e.tx_generation++;
    l.tx_done_cv.notify_all();
}

bool serial_link_tx_busy(SerialLinkEnd end) {
    Link& l = link();
    std::lock_guard<std::mutex> lock(l.mutex);
    return l.at(end).tx_active;
}

bool serial_link_tx_blocking(SerialLinkEnd end, const uint8_t* data, size_t size,
                             uint32_t timeout_ms) {
    if (!start_transmission(end, data, size, false)) return false;
    Link& l = link();
    std::unique_lock<std::mutex> lock(l.mutex);
    End& e = l.at(end);
    // Captured after starting, so only an abort or restart of this very transmission changes it.
    const uint64_t generation = e.tx_generation;
    const bool done = l.tx_done_cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
        return !e.tx_active || e.tx_generation != generation;
    });
    // Success only when the same transmission ran to its last byte, not when another call aborted
    // it.
    const bool sent = done && e.tx_generation == generation && e.tx_pos == e.tx.size();
    // On time-out only its own transmission is aborted; a changed generation means another call
    // already stopped or replaced it.
    if (!sent && e.tx_generation == generation) {
        e.tx_active = false;
        e.tx_generation++;
    }
    return sent;
}

// Fails when DMA is already armed, size is 0, buffer is null or the end is unpowered.
bool serial_link_rx_dma_start(SerialLinkEnd end, uint8_t* buffer, size_t size) {
    Link& l = link();
    std::unique_lock<std::mutex> lock(l.mutex);
    End& e = l.at(end);
    if (e.dma_rx || size == 0 || !buffer || !e.powered) return false;
    // Bytes already waiting in the FIFO are the first ones the DMA takes.
    size_t taken = 0;
    while (e.fifo_count > 0 && taken < size) {
        buffer[taken++] = e.fifo[e.fifo_head];
        e.fifo_head = (e.fifo_head + 1) % SERIAL_LINK_FIFO_DEPTH;
        e.fifo_count--;
    }
    // When the FIFO alone fills the buffer the DMA is never armed and rx_complete runs on the
    // caller's thread. Example: 5 bytes waiting and size 3 completes at once, leaving 2 in the
    // FIFO.
    if (taken == size) {
        auto done = e.callbacks.rx_complete;
        lock.unlock();
        if (done) done();
        return true;
    }
    e.dma_rx = buffer;
    e.dma_rx_size = size;
    e.dma_rx_pos = taken;
    // The receive side changed from FIFO room to DMA room, so the transmitter re-checks CTS.
    l.receiver_changed(end);
    return true;
}

size_t serial_link_rx_dma_stop(SerialLinkEnd end) {
    Link& l = link();
    std::lock_guard<std::mutex> lock(l.mutex);
    End& e = l.at(end);
    // Returns 0 when no DMA is armed, including after it completed and disarmed itself.
    const size_t received = e.dma_rx ? e.dma_rx_pos : 0;
    e.dma_rx = nullptr;
    e.dma_rx_size = e.dma_rx_pos = 0;
    l.receiver_changed(end);
    return received;
}

size_t serial_link_rx_available(SerialLinkEnd end) {
    Link& l = link();
    std::lock_guard<std::mutex> lock(l.mutex);
    return l.at(end).fifo_count;
}

size_t serial_link_rx_read(SerialLinkEnd end, uint8_t* data, size_t size) {
    Link& l = link();
    std::lock_guard<std::mutex> lock(l.mutex);
    End& e = l.at(end);
    size_t n = 0;
    while (n < size && e.fifo_count > 0) {
        data[n++] = e.fifo[e.fifo_head];
        e.fifo_head = (e.fifo_head + 1) % SERIAL_LINK_FIFO_DEPTH;
        e.fifo_count--;
    }
    // Room was freed, so a stalled transmitter may resume.
    if (n > 0) l.receiver_changed(end);
    return n;
}

void serial_link_rx_clear(SerialLinkEnd end) {
    Link& l = link();
    std::lock_guard<std::mutex> lock(l.mutex);
    // Drops the bytes by zeroing the count; the head stays where it is.
    l.at(end).fifo_count = 0;
    l.receiver_changed(end);
}

void serial_link_request_pulse(SerialLinkEnd end) {
    Link& l = link();
    std::unique_lock<std::mutex> lock(l.mutex);
    // An unpowered end cannot pulse the line.
    if (!l.at(end).powered) return;
    const SerialLinkEnd other =
        end == SerialLinkEnd::Processor ? SerialLinkEnd::Coprocessor : SerialLinkEnd::Processor;
    auto handler = l.at(other).request_handler;
    lock.unlock();
    // The other end's handler runs on the caller's thread, outside the lock, once for each pulse.
    if (handler) handler();
}

void serial_link_set_request_handler(SerialLinkEnd end, std::function<void()> handler) {
    Link& l = link();
    std::lock_guard<std::mutex> lock(l.mutex);
    l.at(end).request_handler = std::move(handler);
}

void serial_link_drive_reset(bool low) {
    Link& l = link();
    std::unique_lock<std::mutex> lock(l.mutex);
    // The listener is called on every call, even when the line level is unchanged.
    l.reset_driven = low;
    l.notify_reset_listener(lock);
}

void serial_link_drive_boot_select(bool low) {
    Link& l = link();
    std::unique_lock<std::mutex> lock(l.mutex);
    l.boot_low = low;
    l.notify_reset_listener(lock);
}

void serial_link_hold_reset(bool hold) {
    Link& l = link();
    std::unique_lock<std::mutex> lock(l.mutex);
    l.reset_held = hold;
    l.notify_reset_listener(lock);
}

bool serial_link_reset_is_low() {
    Link& l = link();
    std::lock_guard<std::mutex> lock(l.mutex);
    return l.reset_driven || l.reset_held;
}

bool serial_link_boot_select_is_low() {
    Link& l = link();
    std::lock_guard<std::mutex> lock(l.mutex);
    return l.boot_low;
}

void serial_link_set_reset_listener(std::function<void(bool, bool)> listener) {
    Link& l = link();
    std::lock_guard<std::mutex> lock(l.mutex);
    l.reset_listener = std::move(listener);
}

void serial_link_corrupt_next(SerialLinkEnd from, size_t min_size) {
    Link& l = link();
    std::lock_guard<std::mutex> lock(l.mutex);
    // A min_size below 2 becomes 2, so 0 or 1 arms the fault for any send of two or more bytes; a
    // pending fault is replaced.
    l.at(from).corrupt_min_size = std::max<size_t>(min_size, 2);
}

SerialLinkStats serial_link_get_stats(SerialLinkEnd end) {
    Link& l = link();
    std::lock_guard<std::mutex> lock(l.mutex);
    return l.at(end).stats;
}
