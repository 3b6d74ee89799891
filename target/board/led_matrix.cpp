/*
 * Decodes the LE/SDI bit stream into chip commands and renders the panel from latched PWM memory.
 * Every clock shifts one bit through the three chips' 48-bit registers; when LE falls, or a burst
 * ends with LE high, the number of clocks LE was high picks the command that execute applies to
 * all chips. Data latches fill each chip's sram entry by entry, and a full pass or a vsync copies
 * sram into shown. pwm_at and render_rgb read shown together with the scan table and the Cfg1 line
 * count.
 */
#include "board/led_matrix.h"

#include <cstdio>

namespace {

// Board wiring: channel c of every chip drives row kChannelRow[c].
constexpr int kChannelRow[LedMatrix::kChannels] = {15, 14, 13, 12, 11, 10, 9, 8,
                                                   0,  1,  2,  3,  4,  5,  6, 7};

// Board wiring: the row-scan shift registers take one byte per scan line; the column line that a
// byte selects within each chip's section of 24 columns. Any byte not listed selects nothing.
constexpr uint8_t kScanCode[LedMatrix::kScanCodes] = {
    0x11, 0x09, 0x19, 0x05, 0x15, 0x0D, 0x1D, 0x02, 0x12, 0x0A, 0x1A, 0x06,
    0x16, 0x0E, 0x1E, 0x40, 0x50, 0x48, 0x58, 0x44, 0x54, 0x4C, 0x5C, 0x01,
};

// Each value is the number of clocks LE stays high before it falls; execute switches on that
// count.
enum Command {
    kDataLatch = 1,
    kVsync = 3,
    kWriteCfg1 = 4,
    kWriteCfg2 = 6,
    kWriteCfg3 = 8,
    kWriteCfg4 = 10,
    kEnOp = 12,
    kDisOp = 13,
    kPreactive = 14,
};

// Counts of read commands: they bring no data into the model, so they are ignored without being
// counted as unknown.
bool is_known_read(int command) {
    return command == 2 || command == 5 || command == 7 || command == 9 || command == 11 ||
           command == 15;
}

}  // namespace

LedMatrix::LedMatrix() {
    scan_table_.fill(0);
}

void LedMatrix::set_power(bool on) {
    // Repeating the current state changes nothing, so a second power-on does not wipe the chips.
    if (on == powered_) return;
    powered_ = on;
    // Resets shift registers, configuration, both memories and the operation switch of every chip;
    // counters and the scan table survive.
    chips_ = {};
    le_ = false;
    le_clocks_ = 0;
    preactive_ = false;
}

void LedMatrix::clock_bytes(const uint8_t* data, size_t size) {
    for (size_t i = 0; i < size; i++) {
        // Pairs go out most significant first: byte 0xB4 (10 11 01 00) clocks LE/SDI as (1,0),
        // (1,1), (0,1), (0,0).
        for (int pair = 3; pair >= 0; pair--) {
            const uint8_t bits = (uint8_t)(data[i] >> (2 * pair));
            clock((bits & 2) != 0, (bits & 1) != 0);
        }
    }
}

void LedMatrix::end_of_burst() {
    // LE still high when a burst ends counts as a falling edge, so the command is not merged into
    // the next burst's count.
    if (le_) execute(le_clocks_);
    le_ = false;
    le_clocks_ = 0;
}

void LedMatrix::clock(bool le, bool sdi) {
    if (!powered_) return;
    // The command runs on LE's falling edge before this clock's bit shifts in, so it sees the
    // registers as they were while LE was high.
    if (le_ && !le) {
        execute(le_clocks_);
        le_clocks_ = 0;
    }
    le_ = le;
    if (le) le_clocks_++;
    // One bit into the chain: it enters the nearest chip's newest word and ripples outwards.
    bool carry = sdi;
    // The carry enters word 0 of the nearest chip, ripples through words 1 and 2, then into the
    // next chip; after 144 clocks the first bit sent sits at the top of the far chip's word 2.
    for (Chip& c : chips_) {
        for (uint16_t& word : c.shift) {
            const bool out = (word & 0x8000) != 0;
            word = (uint16_t)((word << 1) | (carry ? 1 : 0));
            carry = out;
        }
    }
}

void LedMatrix::execute(int le_clocks) {
    // Preactive arms only the very next command: it is cleared here whatever that command turns
    // out to be.
    const bool armed = preactive_;
    preactive_ = false;
    switch (le_clocks) {
        case kDataLatch:
            latches_++;
            for (Chip& c : chips_) {
                // The oldest word of the three is the first colour sent.
                c.sram[c.write_pointer] = {c.shift[2], c.shift[1], c.shift[0]};
                // Each latch fills one channel of one scan line; after 16 x 24 = 384 latches the
                // memory wraps and becomes what is shown. All chips advance together, so counting
                // frames on the nearest chip alone counts each frame once.
                if (++c.write_pointer == kChannels * kScanLines) {
                    c.write_pointer = 0;
                    c.shown = c.sram;
                    if (&c == &chips_[0]) frames_++;
                }
            }
            return;
        case kVsync:
            vsyncs_++;
            for (Chip& c : chips_) {
                // Vsync shows whatever has been written so far and restarts writing at the first
                // entry, even mid-frame.
                c.shown = c.sram;
                c.write_pointer = 0;
            }
            return;
        case kWriteCfg1:
        case kWriteCfg2:
        case kWriteCfg3:
        case kWriteCfg4:
            if (!armed) return;  // configuration writes need the preceding Preactive
            for (Chip& c : chips_) {
                // Register index from the count: 4 -> 1, 6 -> 2, 8 -> 3, 10 -> 4.
                c.cfg[(le_clocks - 2) / 2] = {c.shift[2], c.shift[1], c.shift[0]};
            }
            return;
        case kEnOp:
            for (Chip& c : chips_) c.operating = true;
            return;
        case kDisOp:
            for (Chip& c : chips_) c.operating = false;
            return;
        case kPreactive:
            preactive_ = true;
            return;
        default:
            if (!is_known_read(le_clocks)) unknown_commands_++;
            return;
    }
}

void LedMatrix::set_scan_table(const uint8_t* table, size_t size) {
    // Bytes beyond 24 are dropped and a short table leaves the remaining lines at 0, which matches
    // no scan code and so stays dark.
    scan_table_.fill(0);
    for (size_t i = 0; i < size && i < scan_table_.size(); i++) scan_table_[i] = table[i];
}

int LedMatrix::scan_column(int scan_line) const {
    for (int column = 0; column < kScanCodes; column++) {
        // The first column whose code matches wins.
        if (kScanCode[column] == scan_table_[scan_line]) return column;
    }
    return -1;
}

uint16_t LedMatrix::pwm_at(int x, int y, int colour) const {
    if (!powered_ || x < 0 || x >= kWidth || y < 0 || y >= kHeight || colour < 0 || colour > 2)
        return 0;
    const Chip& c = chips_[x / kScanLines];
    if (!c.operating) return 0;
    // Cfg1 bits 8..12 hold the number of scan lines minus one.
    const int lines = ((c.cfg[1][0] >> 8) & 0x1F) + 1;
    int channel = 0;
    while (kChannelRow[channel] != y) channel++;
    // The first active scan line whose code selects this column supplies the value; later lines
    // with the same code are ignored.
    for (int line = 0; line < lines && line < kScanLines; line++) {
        if (scan_column(line) != x % kScanLines) continue;
        // Words arrive blue, green, red (the first sent ends up oldest).
        return c.shown[line * kChannels + channel][2 - colour];
    }
    return 0;
}

std::vector<uint8_t> LedMatrix::render_rgb() const {
    std::vector<uint8_t> out((size_t)kWidth * kHeight * 3, 0);
    for (int y = 0; y < kHeight; y++) {
        for (int x = 0; x < kWidth; x++) {
            for (int colour = 0; colour < 3; colour++) {
                const uint32_t pwm = pwm_at(x, y, colour);
                // Rounded scaling to 8 bits: 65535 -> 255, 32768 -> 128, 129 -> 1, 128 -> 0; the
                // sum fits in 32 bits.
                out[((size_t)y * kWidth + x) * 3 + colour] = (uint8_t)((pwm * 255 + 32767) / 65535);
            }
        }
    }
    return out;
}

std::string LedMatrix::status_json() const {
    std::string cfg;
    for (int reg = 1; reg <= 4; reg++) {
        char text[64];
        // Only the first chip is reported, each register's words from the first sent to the
        // newest.
        snprintf(text, sizeof text, "%s\"cfg%d\": [\"%04X\", \"%04X\", \"%04X\"]",
                 reg == 1 ? "" : ", ", reg, chips_[0].cfg[reg][2], chips_[0].cfg[reg][1],
                 chips_[0].cfg[reg][0]);
        cfg += text;
    }
    char text[256];
    snprintf(text, sizeof text,
             "{\"powered\": %s, \"operating\": %s, \"latches\": %llu, \"vsyncs\": %llu, "
             "\"frames\": %llu, \"unknown_commands\": %llu, ",
             powered_ ? "true" : "false", chips_[0].operating ? "true" : "false",
             (unsigned long long)latches_, (unsigned long long)vsyncs_, (unsigned long long)frames_,
             (unsigned long long)unknown_commands_);
    // The fixed fields end with ", " so that the cfg text follows and the brace closes the object.
    return text + cfg + "}";
}
