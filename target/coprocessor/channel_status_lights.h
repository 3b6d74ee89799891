// StatusLights channel: keeps the last preset the device sent, for the board to show.
#pragma once

#include <mutex>
#include <vector>

#include "coprocessor/coprocessor_channel.h"

namespace coprocessor {

class StatusLightsChannel : public CoprocessorChannel {
public:
    uint8_t channel_id() const override { return 3; }
    void on_frame(const uint8_t* data, size_t size) override {
        std::lock_guard<std::mutex> lock(mutex_);
        preset_.assign(data, data + size);
    }
    void on_boot() override {
        std::lock_guard<std::mutex> lock(mutex_);
        preset_.clear();
    }
    std::vector<uint8_t> preset() {
        std::lock_guard<std::mutex> lock(mutex_);
        return preset_;
    }

private:
    std::mutex mutex_;
    std::vector<uint8_t> preset_;
};

}  // namespace coprocessor
