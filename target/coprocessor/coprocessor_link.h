// The co-processor firmware's link engine: its own thread drives its UART end of serial port 1,
// answers the sync procedure, queues outgoing frames, dispatches incoming ones to the channel
// handlers and follows the reset and boot-select lines.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "coprocessor/coprocessor.h"
#include "coprocessor/coprocessor_channel.h"
#include "coprocessor/coprocessor_frame.h"

namespace coprocessor {

class Link : public CoprocessorSender {
public:
    Link();
    void add_channel(CoprocessorChannel* channel);
    void start();

    bool send(uint8_t channel, const uint8_t* data, size_t size) override;
    bool send_raw(const Frame& frame);
    void request_sync();
    void set_faults(const CoprocessorFaults& faults);
    CoprocessorFaults faults();
    void set_frame_observer(std::function<void(const uint8_t*, size_t)> observer);
    CoprocessorStatus status();
    bool wait_in_sync(uint32_t timeout_ms);

private:
    enum Event : uint32_t {
        kRxFrame = 1u << 0,
        kTxDone = 1u << 1,
        kDeviceRequest = 1u << 2,
        kOwnRequest = 1u << 3,
        kLines = 1u << 4,
        kQueue = 1u << 5,
    };

    void run();
    void raise(uint32_t events);
    void follow_lines();
    void boot();
    void power_off();
    bool sync();
    void handle_frame();
    void pump_tx();
    void announce();
    void arm_rx();

    std::mutex mutex_;
    std::condition_variable cv_;
    std::condition_variable sync_cv_;
    uint32_t events_ = 0;
    std::deque<Frame> queue_;
    CoprocessorState state_ = CoprocessorState::Off;
    bool in_sync_ = false;
    bool reset_low_ = false;
    bool boot_low_ = false;
    CoprocessorFaults faults_;
    uint32_t boots_ = 0;
    uint32_t syncs_ = 0;
    uint32_t bad_frames_ = 0;
    uint16_t device_ready_ = 0;
    uint16_t announced_ = 0;
    std::function<void(const uint8_t*, size_t)> observer_;

    // Owned by the link thread.
    Frame rx_frame_{};
    bool tx_busy_ = false;
    uint64_t quiet_until_ms_ = 0;   // no frames before (the device re-arms its receiver)
    uint64_t next_request_ms_ = 0;  // retry of an unanswered sync request
    std::vector<CoprocessorChannel*> channels_;
};

}  // namespace coprocessor
