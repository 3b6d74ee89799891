/*
 * Keeps one slot per 7-bit address under a single mutex; attach and set_unresponsive fill slots,
 * and each transfer runs the device's write then read while holding the lock, so device models
 * never see overlapping transfers.
 */
#include "board/i2c_bus.h"

#include <array>
#include <mutex>

namespace {

struct Slot {
    BoardI2cDevice* device = nullptr;
    bool unresponsive = false;
};

std::mutex g_mutex;
std::array<Slot, 128> g_slots;

}  // namespace

void board_i2c_attach(uint8_t address7, BoardI2cDevice* device) {
    std::lock_guard lock(g_mutex);
    // Only the low 7 bits index the slot: address 0x90 lands on slot 0x10, so no address leaves
    // the 128 slots.
    g_slots[address7 & 0x7F].device = device;
}

void board_i2c_set_unresponsive(uint8_t address7, bool unresponsive) {
    std::lock_guard lock(g_mutex);
    g_slots[address7 & 0x7F].unresponsive = unresponsive;
}

bool board_i2c_transfer(uint8_t address7, const uint8_t* write, size_t write_size, uint8_t* read,
                        size_t read_size) {
    std::lock_guard lock(g_mutex);
    Slot& slot = g_slots[address7 & 0x7F];
    if (!slot.device || slot.unresponsive) return false;
    // A refused write ends the transfer before any read is attempted.
    if (write_size > 0 && !slot.device->i2c_write(write, write_size)) return false;
    if (read_size > 0 && !slot.device->i2c_read(read, read_size)) return false;
    return true;
}
