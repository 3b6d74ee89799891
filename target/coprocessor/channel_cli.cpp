/*
 * Plays the co-processor's command-line shell on channel 4. on_frame checks each message's status
 * byte and, under the mutex, opens or closes the session or feeds each typed byte to key_in.
 * key_in edits and echoes the current line and hands a finished line to run_line. All output goes
 * through print, which splits text into payloads of at most 63 bytes. on_boot forgets the session
 * and the line without telling the device.
 */
#include "coprocessor/channel_cli.h"

#include <algorithm>
#include <cstdio>

namespace coprocessor {

namespace {

constexpr uint8_t kSpawn = 0;
constexpr uint8_t kDisconnect = 1;
constexpr uint8_t kData = 2;
// The length field is six bits wide, so a payload holds 0 to 63 bytes.
constexpr size_t kMaxPayload = 63;
// Characters typed after the line holds 128 are ignored without echo.
constexpr size_t kMaxLine = 128;
const char kPrompt[] = "\r\n917>: ";

struct InfoRow {
    const char* key;
    const char* value;
};

// The firmware this model stands for. The network-processor version reads as chip id, ROM id,
// major, minor, security, patch, customer id and build.
const InfoRow kInfo[] = {
    {"sl_chip", "SiWx917 (board model)"},     {"sl_firmware_version", "1.4.0"},
    {"sl_nwp_firmware", "1711.2.12.3.0.0.5"}, {"sl_wifi_mac", "02:17:91:00:00:01"},
    {"sl_ble_mac", "02:17:91:00:00:02"},
};

}  // namespace

std::string CliChannel::device_info_text() {
    std::string text;
    char line[96];
    for (const InfoRow& row : kInfo) {
        // Keys are left-aligned and padded to 30 columns, so the colons line up.
        snprintf(line, sizeof(line), "%-30s: %s\r\n", row.key, row.value);
        text += line;
    }
    return text;
}

bool CliChannel::session_active() {
    std::lock_guard<std::mutex> lock(mutex_);
    return session_;
}

void CliChannel::on_boot() {
    std::lock_guard<std::mutex> lock(mutex_);
    session_ = false;
    line_.clear();
}

void CliChannel::send_message(uint8_t type, const char* data, size_t size) {
    uint8_t message[1 + kMaxPayload];
    // Example: Data (2) with 5 bytes gives the header 0x85. size is masked to six bits, so callers
    // have to keep it at 63 or less, which print does.
    message[0] = (uint8_t)((type << 6) | (size & 0x3F));
    for (size_t i = 0; i < size; i++) message[1 + i] = (uint8_t)data[i];
    sender_->send(channel_id(), message, 1 + size);
}

void CliChannel::print(const std::string& text) {
    // A 130-byte text goes out as three Data messages of 63, 63 and 4 bytes; an empty text sends
    // nothing.
    for (size_t pos = 0; pos < text.size(); pos += kMaxPayload) {
        const size_t n = std::min(kMaxPayload, text.size() - pos);
        send_message(kData, text.data() + pos, n);
    }
}

void CliChannel::on_frame(const uint8_t* data, size_t size) {
    // A message that breaks the channel's format is dropped.
    if (size < 1) return;
    const uint8_t type = data[0] >> 6;
    const size_t length = data[0] & 0x3F;
    // The declared length has to match the frame exactly; for example, the header 0x83 needs a
    // 4-byte frame.
    if (size != 1 + length) return;
    // The lock is held through key_in and run_line, so every reply is sent while it is held.
    std::lock_guard<std::mutex> lock(mutex_);
    switch (type) {
        case kSpawn:
            // A Spawn during a session starts over: the typed line is dropped and the banner is
            // printed again.
            session_ = true;
            line_.clear();
            print("SiWx917 board model command line; `help` lists the commands");
            print(kPrompt);
            break;
        case kDisconnect:
            // Disconnect is answered with a Disconnect only while a session is open.
            if (session_) send_message(kDisconnect, nullptr, 0);
            session_ = false;
            break;
        case kData:
            if (!session_) break;
            // The loop checks session_ so that bytes following an "exit" in the same message are
            // dropped.
            for (size_t i = 0; i < length && session_; i++) key_in((char)data[1 + i]);
            break;
        default:
            break;
    }
}

void CliChannel::key_in(char c) {
    if (c == '\r' || c == '\n') {
        if (c == '\n') return;  // CR ends a line; a following LF is ignored
        print("\r\n");
        const std::string line = line_;
        line_.clear();
        run_line(line);
        return;
    }
    if (c == 0x03) {  // Ctrl-C drops the line
        line_.clear();
        print("^C");
        print(kPrompt);
        return;
    }
    if (c == 0x7F || c == 0x08) {
        if (!line_.empty()) {
            line_.pop_back();
            // Backspace, space, backspace erases the character on the terminal.
            print("\b \b");
        }
        return;
    }
    if ((unsigned char)c < 0x20 || line_.size() >= kMaxLine) return;
    line_.push_back(c);
    print(std::string(1, c));
}

void CliChannel::run_line(const std::string& raw) {
    // Trimming makes "  help " run help. A bare "echo" loses any trailing space here, so it prints
    // Unknown command.
    std::string line = raw;
    while (!line.empty() && line.back() == ' ') line.pop_back();
    while (!line.empty() && line.front() == ' ') line.erase(line.begin());
    if (line == "exit") {
        session_ = false;
        send_message(kDisconnect, nullptr, 0);
        return;
    }
    if (line == "help") {
        print(
            "help        - this list\r\n"
            "device_info - firmware and radio information\r\n"
            "echo <text> - prints the text\r\n"
            "exit        - ends the session\r\n");
    } else if (line == "device_info") {
        print(device_info_text());
    } else if (line.rfind("echo ", 0) == 0) {
        // Everything after "echo " is kept, inner spaces included.
        print(line.substr(5) + "\r\n");
    } else if (!line.empty()) {
        print("Unknown command: " + line + "\r\n");
    }
    print(kPrompt);
}

}  // namespace coprocessor
