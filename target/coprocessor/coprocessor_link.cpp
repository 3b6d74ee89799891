/*
 * Runs the chip's side of serial port 1 on one detached thread that sleeps until serial callbacks
 * or other threads raise event bits. On each pass it follows the reset and boot-select lines,
 * hands a received frame to its handler, runs the sync handshake when asked, and starts the next
 * queued frame. Shared state changes only under mutex_, so send, send_raw, set_faults and status
 * can be called from any thread. The thread reads channels_ without the lock, so every add_channel
 * must come before start.
 */
#include "coprocessor/coprocessor_link.h"

#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "board/serial_link.h"

namespace coprocessor {

namespace {

constexpr SerialLinkEnd kEnd = SerialLinkEnd::Coprocessor;
constexpr uint8_t kLeader1 = 0x55;
constexpr uint8_t kLeader2 = 0xAA;
constexpr uint32_t kBootMs = 20;            // firmware start after the reset line is released
constexpr uint32_t kSyncStepMs = 1000;      // each sync phase gives up after this
constexpr uint32_t kQuietAfterSyncMs = 50;  // the device clears its FIFO and re-arms meanwhile
// While out of sync, a new request pulse and sync attempt follow this long after the last one.
constexpr uint32_t kRequestRetryMs = 2000;
constexpr size_t kQueueLimit = 256;  // frames waiting for the device

uint64_t now_ms() {
    return (uint64_t)std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void sleep_ms(uint32_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void board_log(const char* message) {
    fprintf(stderr, "[coprocessor] %s\n", message);
}

}  // namespace

Link::Link() = default;

void Link::add_channel(CoprocessorChannel* channel) {
    channels_.push_back(channel);
}

// The line levels are read before the thread starts and kLines is raised last, so the first pass
// powers the chip up at once unless reset is held low.
void Link::start() {
    serial_link_set_flow_control(kEnd, true);
    serial_link_set_callbacks(kEnd, SerialLinkCallbacks{
                                        [this] { raise(kTxDone); },
                                        [this] { raise(kRxFrame); },
                                        nullptr,
                                    });
    serial_link_set_reset_listener([this](bool reset_low, bool boot_low) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            reset_low_ = reset_low;
            boot_low_ = boot_low;
        }
        raise(kLines);
    });
    {
        std::lock_guard<std::mutex> lock(mutex_);
        reset_low_ = serial_link_reset_is_low();
        boot_low_ = serial_link_boot_select_is_low();
    }
    std::thread([this] { run(); }).detach();
    raise(kLines);
}

void Link::raise(uint32_t events) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        events_ |= events;
    }
    cv_.notify_all();
}

bool Link::send(uint8_t channel, const uint8_t* data, size_t size) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (state_ != CoprocessorState::Running) return false;
    if (channel < kChannelCount && (faults_.drop_ready >> channel) & 1) return false;
    // A device that stopped taking frames does not make the chip's memory grow without end.
    if (queue_.size() + size / kPayloadMax + 1 > kQueueLimit) return false;
    // Splits into frames of at most 1019 bytes, e.g. 1500 bytes become 1019 then 481; a zero-size
    // send still queues one empty frame. All of it goes in under one lock, so no other sender's
    // frames land in between.
    do {
        const size_t chunk = size > kPayloadMax ? kPayloadMax : size;
        queue_.push_back(make_frame(channel, data, chunk));
        data += chunk;
        size -= chunk;
    } while (size > 0);
    events_ |= kQueue;
    lock.unlock();
    cv_.notify_all();
    return true;
}

// Queues the frame unchanged: no splitting and no drop_ready check.
bool Link::send_raw(const Frame& frame) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (state_ != CoprocessorState::Running || queue_.size() >= kQueueLimit) return false;
    queue_.push_back(frame);
    events_ |= kQueue;
    lock.unlock();
    cv_.notify_all();
    return true;
}

void Link::request_sync() {
    raise(kOwnRequest);
}

void Link::set_faults(const CoprocessorFaults& faults) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        faults_ = faults;
    }
    // RTS follows hold_cts at once; the other faults take effect when the thread next reads them.
    serial_link_set_rts_enabled(kEnd, !faults.hold_cts);
}

CoprocessorFaults Link::faults() {
    std::lock_guard<std::mutex> lock(mutex_);
    return faults_;
}

void Link::set_frame_observer(std::function<void(const uint8_t*, size_t)> observer) {
    std::lock_guard<std::mutex> lock(mutex_);
    observer_ = std::move(observer);
}

CoprocessorStatus Link::status() {
    std::lock_guard<std::mutex> lock(mutex_);
    CoprocessorStatus status{};
    status.state = state_;
    status.in_sync = in_sync_;
    status.boots = boots_;
    status.syncs = syncs_;
    status.bad_frames = bad_frames_;
    status.device_ready = device_ready_;
    status.announced = announced_;
    return status;
}

bool Link::wait_in_sync(uint32_t timeout_ms) {
    const uint64_t deadline = now_ms() + timeout_ms;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        const uint64_t now = now_ms();
        // Ready means running, in sync and past the quiet time after a sync, which is when pump_tx
        // would send.
        if (state_ == CoprocessorState::Running && in_sync_ && now >= quiet_until_ms_) return true;
        if (now >= deadline) return false;
        // The quiet time ends without an event: look again every few milliseconds.
        sync_cv_.wait_for(lock, std::chrono::milliseconds(5));
    }
}

void Link::run() {
    pthread_setname_np(pthread_self(), "coprocessor");
    for (;;) {
        uint32_t events = 0;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // Wake up for events, for the end of the quiet time after a sync, and for request
            // retries while out of sync.
            uint64_t wake = UINT64_MAX;
            if (state_ == CoprocessorState::Running) {
                if (!in_sync_)
                    wake = next_request_ms_;
                else if (!queue_.empty() && !tx_busy_)
                    wake = quiet_until_ms_;
            }
            const uint64_t now = now_ms();
            // No wait when bits are pending or the wake time has passed, e.g. a quiet time that
            // ended while frames were queued.
            if (events_ == 0 && wake > now) {
                if (wake == UINT64_MAX) {
                    cv_.wait(lock, [&] { return events_ != 0; });
                } else {
                    cv_.wait_for(lock, std::chrono::milliseconds(wake - now),
                                 [&] { return events_ != 0; });
                }
            }
            events = events_;
            events_ = 0;
        }
        if (events & kLines) follow_lines();
        CoprocessorState state;
        bool in_sync;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            state = state_;
            in_sync = in_sync_;
        }
        // Outside Running, the bits just taken are dropped: frames, requests and kTxDone have no
        // effect in reset or in the bootloader.
        if (state != CoprocessorState::Running) continue;
        if (events & kTxDone) tx_busy_ = false;
        if (events & kRxFrame) handle_frame();
        // Once in sync, retry stays false, so only an explicit request starts another sync.
        const bool retry = !in_sync && now_ms() >= next_request_ms_;
        if ((events & (kDeviceRequest | kOwnRequest)) || retry) {
            // Its own requests pulse the line first; the device answers with a sync either way.
            if ((events & kOwnRequest) || retry) serial_link_request_pulse(kEnd);
            sync();
            // Set after every attempt, failed or not, so a failed sync is retried 2 s later rather
            // than at once.
            next_request_ms_ = now_ms() + kRequestRetryMs;
        }
        pump_tx();
    }
}

// Reset low powers off a chip that is on; a released reset boots a chip that is off. Boot-select
// is read only at that moment, so changing it while running has no effect until the next reset.
void Link::follow_lines() {
    bool reset_low;
    bool boot_low;
    CoprocessorState state;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        reset_low = reset_low_;
        boot_low = boot_low_;
        state = state_;
    }
    if (reset_low) {
        if (state != CoprocessorState::Off) power_off();
        return;
    }
    if (state != CoprocessorState::Off) return;
    serial_link_set_powered(kEnd, true);
    sleep_ms(kBootMs);
    if (boot_low) {
        // The ROM bootloader: its dialogue comes with the firmware loader; until then it is silent.
        std::lock_guard<std::mutex> lock(mutex_);
        state_ = CoprocessorState::Bootloader;
        board_log("started in its bootloader");
        return;
    }
    boot();
}

// Queued frames, sync and both readiness masks are lost; boots, syncs and bad_frames survive.
void Link::power_off() {
    serial_link_set_powered(kEnd, false);
    std::lock_guard<std::mutex> lock(mutex_);
    state_ = CoprocessorState::Off;
    in_sync_ = false;
    queue_.clear();
    tx_busy_ = false;
    device_ready_ = 0;
    announced_ = 0;
    board_log("held in reset");
}

void Link::boot() {
    // Handlers forget their sessions before the chip can receive any frame of the new run.
    for (CoprocessorChannel* channel : channels_) channel->on_boot();
    serial_link_set_rts_enabled(kEnd, !faults().hold_cts);
    serial_link_set_request_handler(kEnd, [this] { raise(kDeviceRequest); });
    {
        std::lock_guard<std::mutex> lock(mutex_);
        state_ = CoprocessorState::Running;
        in_sync_ = false;
        boots_++;
        events_ |= kOwnRequest;  // a fresh start asks the device for a sync
    }
    board_log("firmware started");
}

// Clearing in_sync_ first stops pump_tx and makes wait_in_sync fail during the handshake. With
// ignore_sync the chip stays out of sync and run retries every 2 s. Each of the two phases can
// block the link thread for up to 1 s.
bool Link::sync() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        in_sync_ = false;
        if (faults_.ignore_sync) {
            board_log("ignoring a sync request (fault)");
            return false;
        }
    }
    // Stops both directions and empties the receive buffer, so bytes of an interrupted frame are
    // not taken for leader bytes.
    serial_link_tx_abort(kEnd);
    tx_busy_ = false;
    serial_link_rx_dma_stop(kEnd);
    serial_link_rx_clear(kEnd);
    uint8_t byte = 0;
    // Drains every byte available and reports whether any of them was the leader.
    auto seen = [&](uint8_t leader) {
        bool found = false;
        while (serial_link_rx_read(kEnd, &byte, 1) == 1) found = found || byte == leader;
        return found;
    };
    // Phase 1: the device leads with 0x55.
    uint64_t deadline = now_ms() + kSyncStepMs;
    bool ok = false;
    while (!ok && now_ms() < deadline) {
        ok = seen(kLeader1);
        if (!ok) sleep_ms(1);
    }
    // Phase 2: answer 0x55 every 5 ms until the device's 0xAA, then answer that.
    bool second = false;
    deadline = now_ms() + kSyncStepMs;
    while (ok && !second && now_ms() < deadline) {
        serial_link_tx_blocking(kEnd, &kLeader1, 1, 10);
        for (int i = 0; i < 5 && !second; i++) {
            second = seen(kLeader2);
            if (!second) sleep_ms(1);
        }
    }
    ok = ok && second && serial_link_tx_blocking(kEnd, &kLeader2, 1, 10);
    if (!ok) {
        board_log("sync failed");
        arm_rx();
        return false;
    }
    // Lets trailing handshake bytes arrive and be discarded, so reception starts at a frame
    // boundary.
    sleep_ms(5);
    serial_link_rx_clear(kEnd);
    arm_rx();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        in_sync_ = true;
        syncs_++;
        quiet_until_ms_ = now_ms() + kQuietAfterSyncMs;
        events_ &= ~(uint32_t)(kDeviceRequest | kOwnRequest);  // answered by this sync
    }
    // Announcements are queued only once in sync, and they leave after the quiet time.
    announce();
    sync_cv_.notify_all();
    return true;
}

void Link::arm_rx() {
    serial_link_rx_dma_start(kEnd, rx_frame_.data(), rx_frame_.size());
}

// Each announcement is a meta-channel frame {0, id}. Pushing to the front while walking channels_
// backwards leaves them in registration order, e.g. channels A, B, C give A, B, C, then earlier
// data. Channels in drop_ready are neither announced nor marked.
void Link::announce() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Readiness goes ahead of any queued data.
    for (auto it = channels_.rbegin(); it != channels_.rend(); ++it) {
        const uint8_t id = (*it)->channel_id();
        if ((faults_.drop_ready >> id) & 1) continue;
        const uint8_t meta[2] = {0, id};
        queue_.push_front(make_frame(kMetaChannel, meta, sizeof(meta)));
        announced_ |= (uint16_t)(1u << id);
    }
}

void Link::handle_frame() {
    // Copies the frame before re-arming, so the next frame can land in rx_frame_ while this one is
    // handled.
    const Frame frame = rx_frame_;
    arm_rx();
    std::function<void(const uint8_t*, size_t)> observer;
    uint16_t dropped;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        observer = observer_;
        dropped = faults_.drop_ready;
    }
    // The observer gets every frame, valid or not, on the link thread and outside the lock.
    if (observer) observer(frame.data(), frame.size());
    uint8_t channel = 0;
    const uint8_t* payload = nullptr;
    size_t size = 0;
    if (!parse_frame(frame, &channel, &payload, &size)) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            bad_frames_++;
        }
        board_log("corrupted frame from the device, asking for a re-sync");
        raise(kOwnRequest);
        return;
    }
    if (channel == kMetaChannel) {
        // Only {0, id} with an id below 10 records the device's readiness; any other meta payload
        // is ignored.
        if (size == 2 && payload[0] == 0 && payload[1] < kMetaChannel) {
            std::lock_guard<std::mutex> lock(mutex_);
            device_ready_ |= (uint16_t)(1u << payload[1]);
        }
        return;
    }
    if (channel >= kChannelCount || ((dropped >> channel) & 1)) return;
    // Every handler with this id gets the frame, in registration order, on the link thread, so a
    // slow handler delays transmission and sync.
    for (CoprocessorChannel* handler : channels_) {
        if (handler->channel_id() == channel) handler->on_frame(payload, size);
    }
}

void Link::pump_tx() {
    // One frame at a time: tx_busy_ stays set until the serial layer reports kTxDone.
    if (tx_busy_) return;
    Frame frame;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!in_sync_ || queue_.empty() || now_ms() < quiet_until_ms_) return;
        frame = queue_.front();
        queue_.pop_front();
    }
    tx_busy_ = serial_link_tx_start(kEnd, frame.data(), frame.size());
}

}  // namespace coprocessor
