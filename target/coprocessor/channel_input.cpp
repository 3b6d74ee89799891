/*
 * Sends the device one 4-byte report per input event on channel 0 and remembers the last switch
 * position. Each method returns whatever the sender returns for its report.
 */
#include "coprocessor/channel_input.h"

namespace coprocessor {

namespace {
constexpr uint8_t kDeviceButton = 0;
constexpr uint8_t kDeviceSwitch = 1;
constexpr uint8_t kDeviceEncoder = 2;
}  // namespace

bool InputChannel::report(uint8_t device, uint8_t b2, uint8_t b3) {
    const uint8_t report[4] = {device, 0, b2, b3};
    return sender_->send(channel_id(), report, sizeof(report));
}

bool InputChannel::button(uint8_t button, bool pressed) {
    // The action byte is 0 for a press and 1 for a release.
    return report(kDeviceButton, button, pressed ? 0 : 1);
}

bool InputChannel::encoder(int16_t delta) {
    // Example: a delta of -1 goes out as FF FF, and 300 as 2C 01.
    const uint16_t raw = (uint16_t)delta;
    return report(kDeviceEncoder, (uint8_t)(raw & 0xFF), (uint8_t)(raw >> 8));
}

bool InputChannel::set_switch(uint8_t position) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The position is stored before sending, so switch_position shows it even when the report
        // fails; -1 means no position was ever set.
        switch_position_ = position;
    }
    return report(kDeviceSwitch, position, 0);
}

int InputChannel::switch_position() {
    std::lock_guard<std::mutex> lock(mutex_);
    return switch_position_;
}

}  // namespace coprocessor
