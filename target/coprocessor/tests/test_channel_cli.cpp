// The co-processor's shell behind its Cli channel, driven with the channel's messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "coprocessor/channel_cli.h"

namespace {

// Collects what the shell sends: Data payloads as text, Disconnects counted.
class Capture : public CoprocessorSender {
public:
    // Checks that every frame is on channel 4 and that its size matches its header: the top two
    // bits are the type, the low six the payload length. For example, header 0x88 is type 2 with 8
    // bytes. Type 2 (data) is appended to `text`, type 1 (disconnect) is counted, and other types
    // are accepted silently.
    bool send(uint8_t channel, const uint8_t* data, size_t size) override {
        EXPECT_EQ(channel, 4);
        EXPECT_EQ(size, 1u + (data[0] & 0x3F));
        const uint8_t type = data[0] >> 6;
        if (type == 2) text.append(reinterpret_cast<const char*>(data + 1), size - 1);
        if (type == 1) disconnects++;
        return true;
    }
    std::string text;
    int disconnects = 0;
};

// Builds the header the same way `Capture` decodes it, so a payload must stay under 64 bytes or
// its length spills into the type bits. For example, message(2, "echo hi\r") starts with (2 << 6)
// | 8 = 0x88.
std::vector<uint8_t> message(uint8_t type, const std::string& payload = "") {
    std::vector<uint8_t> m = {(uint8_t)((type << 6) | payload.size())};
    m.insert(m.end(), payload.begin(), payload.end());
    return m;
}

const std::string kPrompt = "\r\n917>: ";

// `input` holds the raw frames sent after the Spawn. `output` is the text expected once the
// greeting is cleared. `disconnects` is also the test of whether the session should end.
struct ShellCase {
    const char* name;
    std::vector<std::vector<uint8_t>> input;  // after the Spawn
    std::string output;                       // after the greeting and the first prompt
    int disconnects;
};

TEST(CoprocessorCli, AnswersLikeATerminal) {
    // In these cases the shell echoes 0x7F as "\b \b" and Ctrl-C (0x03) as "^C" with a fresh
    // prompt. After "exit" it sends one disconnect and ignores later data. The last frame claims 5
    // payload bytes but carries 1, so it is dropped without any echo.
    const ShellCase cases[] = {
        {"echo", {message(2, "echo hi\r")}, "echo hi\r\nhi\r\n" + kPrompt, 0},
        {"typed in pieces",
         {message(2, "ec"), message(2, "ho a\r")},
         "echo a\r\na\r\n" + kPrompt,
         0},
        {"backspace", {message(2, "echx\x7fo b\r")}, "echx\b \bo b\r\nb\r\n" + kPrompt, 0},
        {"ctrl-c", {message(2, "echo\x03")}, "echo^C" + kPrompt, 0},
        {"unknown", {message(2, "frob\r")}, "frob\r\nUnknown command: frob\r\n" + kPrompt, 0},
        {"empty line", {message(2, "\r")}, "\r\n" + kPrompt, 0},
        {"exit", {message(2, "exit\r"), message(2, "echo late\r")}, "exit\r\n", 1},
        {"device disconnects", {message(1), message(2, "x")}, "", 1},
        {"wrong length dropped", {{(uint8_t)((2 << 6) | 5), 'a'}}, "", 0},
    };
    // Each case gets a fresh sender and channel. A type-0 frame with no payload opens the session,
    // and its greeting must contain the prompt. The text is then cleared so only the case's own
    // reply is compared.
    for (const ShellCase& c : cases) {
        Capture capture;
        coprocessor::CliChannel cli(&capture);
        const std::vector<uint8_t> spawn = message(0);
        cli.on_frame(spawn.data(), spawn.size());
        ASSERT_NE(capture.text.find(kPrompt), std::string::npos) << c.name;
        EXPECT_TRUE(cli.session_active());
        capture.text.clear();
        for (const auto& m : c.input) cli.on_frame(m.data(), m.size());
        EXPECT_EQ(capture.text, c.output) << c.name;
        EXPECT_EQ(capture.disconnects, c.disconnects) << c.name;
        EXPECT_EQ(cli.session_active(), c.disconnects == 0) << c.name;
    }
}

// Data that arrives before any Spawn produces no output and does not open a session.
TEST(CoprocessorCli, DataWithoutASessionIsIgnored) {
    Capture capture;
    coprocessor::CliChannel cli(&capture);
    const std::vector<uint8_t> data = message(2, "echo hi\r");
    cli.on_frame(data.data(), data.size());
    EXPECT_EQ(capture.text, "");
    EXPECT_FALSE(cli.session_active());
}

TEST(CoprocessorCli, DeviceInfoLinesAreAlignedKeyValuePairs) {
    const std::string text = coprocessor::CliChannel::device_info_text();
    size_t lines = 0;
    // Each line must end in CRLF, including the last, or `find` returns npos and the assertion
    // fails. Each key starts with "sl_" and is padded so ": " sits at columns 30–31.
    for (size_t start = 0; start < text.size(); lines++) {
        const size_t end = text.find("\r\n", start);
        ASSERT_NE(end, std::string::npos);
        const std::string line = text.substr(start, end - start);
        EXPECT_EQ(line.substr(30, 2), ": ") << line;
        EXPECT_EQ(line.rfind("sl_", 0), 0u) << line;
        start = end + 2;
    }
    EXPECT_GE(lines, 3u);
}

}  // namespace
