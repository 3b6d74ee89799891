// The front LED matrix as built: three cascaded LED driver chips on one serial link (SDI data,
// LE latch-enable, data clock), each with a 48-bit shift register (three 16-bit words), a PWM
// memory of 16 channels x 24 scan lines, four configuration registers per colour word and an
// operation switch; the row-scan shift registers that select which of a chip's 24 scan lines
// is lit; and the board wiring of channels to rows and scan codes to columns. The model decodes
// only what travels on the wires and renders what the 72 x 16 panel shows. It knows nothing of
// the firmware. Not thread-safe: the owner serialises calls.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class LedMatrix {
public:
    static constexpr int kWidth = 72;
    static constexpr int kHeight = 16;
    static constexpr int kChips = 3;
    static constexpr int kChannels = 16;
    static constexpr int kScanLines = 24;
    static constexpr int kScanCodes = 24;

    LedMatrix();

    // Supply switched on (chips start from reset) or off (everything dark and forgotten).
    void set_power(bool on);
    bool powered() const { return powered_; }

    // Bytes on the data link: each byte is 4 data clocks, most significant pair first; in each
    // pair the upper bit is LE and the lower bit SDI. `end_of_burst` returns LE low afterwards.
    void clock_bytes(const uint8_t* data, size_t size);
    void end_of_burst();

    // The byte pattern that the row-scan DMA streams to the shift registers, one byte per scan
    // line (the last pattern loaded is what the scan shows).
    void set_scan_table(const uint8_t* table, size_t size);

    // What the panel shows: 72 x 16 pixels, 3 bytes each (red, green, blue), 0 when dark.
    std::vector<uint8_t> render_rgb() const;

    // The raw PWM value that drives a pixel's colour channel (0 red, 1 green, 2 blue); 0 when
    // the pixel is dark.
    uint16_t pwm_at(int x, int y, int colour) const;

    // Diagnostics for board control: configuration, counters.
    std::string status_json() const;

    struct Chip {
        std::array<uint16_t, 3> shift{};               // [0] newest word
        std::array<std::array<uint16_t, 3>, 5> cfg{};  // Cfg1..Cfg4 (index 1..4) per word
        std::array<std::array<uint16_t, 3>, kChannels * kScanLines> sram{};
        std::array<std::array<uint16_t, 3>, kChannels * kScanLines> shown{};
        int write_pointer = 0;
        bool operating = false;
    };
    const Chip& chip(int index) const { return chips_[index]; }

private:
    void clock(bool le, bool sdi);
    void execute(int le_clocks);
    int scan_column(int scan_line) const;  // column within a chip section, -1 when dark

    std::array<Chip, kChips> chips_{};  // [0] nearest to the processor (columns 0..23)
    std::array<uint8_t, kScanLines> scan_table_{};
    bool powered_ = false;
    bool le_ = false;
    int le_clocks_ = 0;
    bool preactive_ = false;
    uint64_t latches_ = 0;
    uint64_t vsyncs_ = 0;
    uint64_t frames_ = 0;
    uint64_t unknown_commands_ = 0;
};
