// StatusLights channel: the chip drives the lights from the 12-byte commands the device sends
// (payload of 8 bytes, command id at offset 8: 0 runs a preset with a b-g-r-a colour, 1 sets the
// brightness as a float from 0.0 to 1.0). It keeps the last command of each kind, so the board
// can show what the lights show; other frames are dropped.
#pragma once

#include <mutex>
#include <vector>

#include "coprocessor/coprocessor.h"
#include "coprocessor/coprocessor_channel.h"

namespace coprocessor {

class StatusLightsChannel : public CoprocessorChannel {
public:
    uint8_t channel_id() const override { return 3; }
    void on_frame(const uint8_t* data, size_t size) override;
    void on_boot() override;
    std::vector<uint8_t> preset();  // the last payload as received
    CoprocessorLights lights();

private:
    std::mutex mutex_;
    std::vector<uint8_t> last_;
    CoprocessorLights lights_;
};

}  // namespace coprocessor
