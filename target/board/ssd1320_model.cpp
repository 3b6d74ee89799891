/*
 * Models the display controller's byte stream and memory. write() gathers command bytes until
 * argument_count says the opcode's arguments are complete, then command() updates addressing,
 * remap and display flags. Data bytes go through data_byte(), which stores them at the cursor and
 * moves it within the address window. render_gray() reads the memory through COM and segment
 * remap, multiplex ratio, offset, start line and the mode flags to build the panel picture.
 */
#include "board/ssd1320_model.h"

#include <cstdio>

// Assigning a default-built model restores every field, including display memory and a
// half-received command.
void Ssd1320Model::reset() {
    *this = Ssd1320Model();
}

// Unlisted opcodes take no arguments, so an unknown opcode is dispatched at once and counted as
// unknown.
int Ssd1320Model::argument_count(uint8_t op) {
    switch (op) {
        case 0x21:
        case 0x22:
            return 2;
        case 0x20:
        case 0x81:
        case 0xA2:
        case 0xA8:
        case 0xAD:
        case 0xBC:
        case 0xD3:
        case 0xD5:
        case 0xD9:
        case 0xDA:
        case 0xDB:
            return 1;
        case 0xD8:
            return 3;
        case 0xBE:
            return 15;
        default:
            return 0;
    }
}

void Ssd1320Model::write(const uint8_t* data, size_t size, bool is_data) {
    for (size_t i = 0; i < size; i++) {
        if (is_data) {
            pending_.clear();  // data ends an incomplete command
            data_byte(data[i]);
            continue;
        }
        pending_.push_back(data[i]);
        // Example: 0x21, 0x00, 0x4F makes three bytes, matching two arguments plus the opcode, and
        // runs as a column window.
        if ((int)pending_.size() == argument_count(pending_[0]) + 1) {
            command(pending_);
            pending_.clear();
        }
    }
}

void Ssd1320Model::command(const std::vector<uint8_t>& c) {
    commands_++;
    switch (c[0]) {
        case 0x20:
            vertical_ = (c[1] & 1) != 0;
            return;
        case 0x21:
            // Out-of-range addresses wrap into memory, e.g. 80 becomes column 0; the cursor
            // restarts at the window start.
            col_start_ = c[1] % kRamColumns;
            col_end_ = c[2] % kRamColumns;
            col_ = col_start_;
            return;
        case 0x22:
            row_start_ = c[1] % kRamRows;
            row_end_ = c[2] % kRamRows;
            row_ = row_start_;
            return;
        case 0x81:
            contrast_ = c[1];
            return;
        case 0xA0:
            seg_remap_ = false;
            return;
        case 0xA1:
            seg_remap_ = true;
            return;
        case 0xA2:
            start_line_ = c[1] % kRamRows;
            return;
        case 0xA4:
            entire_on_ = false;
            return;
        case 0xA5:
            entire_on_ = true;
            return;
        case 0xA6:
            inverse_ = false;
            return;
        case 0xA7:
            inverse_ = true;
            return;
        case 0xA8:
            // Example: 0x4F gives a multiplex ratio of 80 rows.
            mux_ = (c[1] & 0xFF) + 1;
            return;
        case 0xAE:
            display_on_ = false;
            return;
        case 0xAF:
            display_on_ = true;
            return;
        case 0xC0:
            com_remap_ = false;
            return;
        case 0xC8:
            com_remap_ = true;
            return;
        case 0xD3:
            offset_ = c[1] % kRamRows;
            return;
        case 0xAD:
        case 0xBC:
        case 0xBE:
        case 0xD5:
        case 0xD8:
        case 0xD9:
        case 0xDA:
        case 0xDB:
            return;  // timing, supply and gray-scale settings: no effect on the picture here
        default:
            unknown_++;
            return;
    }
}

void Ssd1320Model::data_byte(uint8_t value) {
    data_bytes_++;
    // Starts and ends are kept in range by the modulo in command(), so the cursor always stays
    // inside memory.
    ram_[(size_t)row_ * kRamColumns + col_] = value;
    // Horizontal addressing: past col_end_ the column returns to col_start_ and the row advances,
    // wrapping to row_start_ past row_end_; vertical addressing swaps the roles.
    if (!vertical_) {
        if (++col_ > col_end_) {
            col_ = col_start_;
            if (++row_ > row_end_) row_ = row_start_;
        }
    } else if (++row_ > row_end_) {
        row_ = row_start_;
        if (++col_ > col_end_) col_ = col_start_;
    }
}

std::vector<uint8_t> Ssd1320Model::render_gray() const {
    std::vector<uint8_t> out((size_t)kWidth * kHeight, 0);
    if (!supply_ || !display_on_) return out;
    for (int y = 0; y < kHeight; y++) {
        // Panel rows sit on COM40..COM119; with COM remap, row 0 reads COM119.
        const int com = com_remap_ ? 119 - y : 40 + y;
        // Only without COM remap are rows past the multiplex ratio dark. Example: with mux 40,
        // rows 40 and up stay black.
        if (com >= mux_ + 40 && !com_remap_) continue;  // beyond the multiplex ratio: dark
        // Example with default offset and start line: panel row 0 shows memory row 40.
        const int ram_row = (com + offset_ + start_line_) % kRamRows;
        for (int x = 0; x < kWidth; x++) {
            // Without segment remap the picture is mirrored left to right.
            const int seg = seg_remap_ ? x : kWidth - 1 - x;
            const uint8_t byte = ram_[(size_t)ram_row * kRamColumns + seg / 2];
            uint8_t level = (seg % 2 == 0) ? (byte & 0x0F) : (byte >> 4);
            if (entire_on_) level = 15;
            if (inverse_) level = 15 - level;
            // Multiplying by 17 spreads 0..15 over 0..255.
            out[(size_t)y * kWidth + x] = (uint8_t)(level * 17);
        }
    }
    return out;
}

std::string Ssd1320Model::status_json() const {
    char text[256];
    snprintf(text, sizeof text,
             "{\"supply\": %s, \"display_on\": %s, \"contrast\": %u, \"data_bytes\": %llu, "
             "\"commands\": %llu, \"unknown_commands\": %llu}",
             supply_ ? "true" : "false", display_on_ ? "true" : "false", contrast_,
             (unsigned long long)data_bytes_, (unsigned long long)commands_,
             (unsigned long long)unknown_);
    return text;
}
