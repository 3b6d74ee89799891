// Input channel: the keys, the encoder and the mode switch as the chip reports them, one 4-byte
// report per event (device, reserved, then button and action, the switch position, or the
// encoder delta as int16 little-endian).
#pragma once

#include <mutex>

#include "coprocessor/coprocessor_channel.h"

namespace coprocessor {

class InputChannel : public CoprocessorChannel {
public:
    explicit InputChannel(CoprocessorSender* sender) : sender_(sender) {}
    uint8_t channel_id() const override { return 0; }
    void on_frame(const uint8_t*, size_t) override {}  // the device never writes here

    bool button(uint8_t button, bool pressed);
    bool encoder(int16_t delta);
    bool set_switch(uint8_t position);
    int switch_position();

private:
    bool report(uint8_t device, uint8_t b2, uint8_t b3);

    CoprocessorSender* sender_;
    std::mutex mutex_;
    int switch_position_ = -1;
};

}  // namespace coprocessor
