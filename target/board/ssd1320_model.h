// The SSD1320 grayscale OLED controller as the back panel uses it: a command and data stream on
// SPI (the D/C line tells which), 4-bit display memory of 160 rows x 80 column bytes (two
// pixels per byte, the first in the low nibble), an address window with horizontal addressing,
// segment and COM remap, multiplex ratio, display offset and start line, contrast, display
// on/off, entire-on and inverse modes. The 160 x 80 panel is wired to COM40..COM119 and mounted
// so that segment remap on (A1) and COM scan normal (C0) show the memory upright. It knows
// nothing of the firmware. Not thread-safe: the owner serialises calls.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class Ssd1320Model {
public:
    static constexpr int kWidth = 160;
    static constexpr int kHeight = 80;
    static constexpr int kRamColumns = 80;  // bytes per row
    static constexpr int kRamRows = 160;

    void reset();
    // Bytes on SPI with the D/C level they were sent under (false: command).
    void write(const uint8_t* data, size_t size, bool is_data);
    // Supply of the panel (VCC): without it nothing lights.
    void set_panel_supply(bool on) { supply_ = on; }

    // What the panel shows: 160 x 80 bytes, the 16 levels as 0, 17, ..., 255; black when off.
    std::vector<uint8_t> render_gray() const;
    bool display_on() const { return display_on_; }
    uint8_t contrast() const { return contrast_; }
    std::string status_json() const;

private:
    void command(const std::vector<uint8_t>& cmd);
    void data_byte(uint8_t value);
    static int argument_count(uint8_t opcode);

    std::array<uint8_t, kRamColumns * kRamRows> ram_{};
    std::vector<uint8_t> pending_;  // command bytes until its arguments are complete
    int col_start_ = 0, col_end_ = kRamColumns - 1, row_start_ = 0, row_end_ = kRamRows - 1;
    int col_ = 0, row_ = 0;
    bool vertical_ = false;
    bool seg_remap_ = false, com_remap_ = false;
    int mux_ = kRamRows, offset_ = 0, start_line_ = 0;
    uint8_t contrast_ = 0x80;
    bool display_on_ = false, entire_on_ = false, inverse_ = false, supply_ = false;
    uint64_t data_bytes_ = 0, commands_ = 0, unknown_ = 0;
};
