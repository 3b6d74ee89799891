// One feature of the co-processor model, behind one intercom channel. Each handler is
// self-contained: it gets the frames of its channel and sends through the link.
#pragma once

#include <cstddef>
#include <cstdint>

class CoprocessorSender {
public:
    virtual ~CoprocessorSender() = default;
    // Queues `size` bytes for the device on `channel` (split into frames as needed). False when
    // the co-processor is not running or 256 frames already wait for the device.
    virtual bool send(uint8_t channel, const uint8_t* data, size_t size) = 0;
};

class CoprocessorChannel {
public:
    virtual ~CoprocessorChannel() = default;
    virtual uint8_t channel_id() const = 0;
    // A valid frame of this channel arrived (on the co-processor's link thread).
    virtual void on_frame(const uint8_t* data, size_t size) = 0;
    // The co-processor restarted: forget every session.
    virtual void on_boot() {}
};
