// Cli channel: the co-processor's own command line. The device is the client: it opens a
// session with Spawn, types with Data and ends with Disconnect; each channel message is a status
// byte (type in bits 7-6: Spawn 0, Disconnect 1, Data 2; payload length 0..63 in bits 5-0)
// followed by the payload. The shell echoes what is typed, runs a line on CR and ends its
// output with the prompt "\r\n917>: ".
#pragma once

#include <mutex>
#include <string>

#include "coprocessor/coprocessor_channel.h"

namespace coprocessor {

class CliChannel : public CoprocessorChannel {
public:
    explicit CliChannel(CoprocessorSender* sender) : sender_(sender) {}
    uint8_t channel_id() const override { return 4; }
    void on_frame(const uint8_t* data, size_t size) override;
    void on_boot() override;
    bool session_active();

    // The firmware's own key/value lines (what `device_info` prints).
    static std::string device_info_text();

private:
    void send_message(uint8_t type, const char* data, size_t size);
    void print(const std::string& text);
    void key_in(char c);
    void run_line(const std::string& line);

    CoprocessorSender* sender_;
    std::mutex mutex_;
    bool session_ = false;
    std::string line_;
};

}  // namespace coprocessor
