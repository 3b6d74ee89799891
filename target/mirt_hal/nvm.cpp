/*
 * Keeps the boot record as a RAM copy guarded by one mutex and writes every change through to a
 * file in the board's state folder, so the record survives a restart. Init must run first. It
 * loads the file, rebuilds the record when its size, magic or version does not match, and fixes
 * the debug setting for the rest of the run. Setters store at once; flag changes also read the
 * file back and check that the bit landed.
 */
#include "mirt_hal/nvm.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "board/board.h"
#include "mirt/core/check.h"
#include "mirt/core/log.h"

#define TAG "MirtHalNvm"

namespace {

constexpr const char* kFile = "boot_record.bin";

// The backup registers of the device: one copy in RAM, written through to the board's state
// folder on every change, so a reset (re-exec) finds it again.
NvmData g_nvm;
// Guards g_nvm, g_debug and the file writes, so one store never interleaves with another change.
std::mutex g_nvm_mutex;
// Read once at init; later changes to the Debug flag do not affect it.
bool g_debug = false;

void store_locked() {
    // A failed write would lose the boot record across the next reset: the board is broken.
    mirt_check(board_write_file_atomic(board_state_path(kFile), &g_nvm, sizeof(g_nvm)));
}

NvmData read_back() {
    std::vector<uint8_t> data;
    NvmData stored{};
    // A missing file, or one of another size, gives a zeroed record instead of a failure.
    if (board_read_file(board_state_path(kFile), &data) && data.size() == sizeof(stored)) {
        memcpy(&stored, data.data(), sizeof(stored));
    }
    return stored;
}

void reset_locked() {
    g_nvm = NvmData{};
    g_nvm.magic = MIRT_HAL_NVM_MAGIC;
    g_nvm.version = MIRT_HAL_NVM_VERSION;
    store_locked();
}

void check_flag(MirtHalNvmFlag flag) {
    // The flags live in one 32-bit word, so only bit positions 0 to 31 are accepted.
    mirt_check((uint32_t)flag < 32);
}

void update_flag(MirtHalNvmFlag flag, bool set) {
    check_flag(flag);
    std::lock_guard lock(g_nvm_mutex);
    if (set) {
        g_nvm.flags |= 1u << flag;
    } else {
        g_nvm.flags &= ~(1u << flag);
    }
    store_locked();
    // The write is verified against what the register area really holds now.
    mirt_check(((read_back().flags >> flag) & 1u) == (set ? 1u : 0u));
}

}  // namespace

void mirt_hal_nvm_init() {
    {
        std::lock_guard lock(g_nvm_mutex);
        std::vector<uint8_t> data;
        const bool loaded =
            board_read_file(board_state_path(kFile), &data) && data.size() == sizeof(g_nvm);
        if (loaded) memcpy(&g_nvm, data.data(), sizeof(g_nvm));
        if (!loaded || g_nvm.magic != MIRT_HAL_NVM_MAGIC || g_nvm.version != MIRT_HAL_NVM_VERSION) {
            reset_locked();
        }
        g_debug = (g_nvm.flags >> MirtHalNvmFlagDebug) & 1u;
    }
    mirt_log_set_level(g_debug ? MirtLogLevelDebug : MirtLogLevelDefault);
}

void mirt_hal_nvm_reset() {
    std::lock_guard lock(g_nvm_mutex);
    reset_locked();
}

MirtHalNvmBootMode mirt_hal_nvm_get_boot_mode() {
    std::lock_guard lock(g_nvm_mutex);
    // Only the low byte holds the mode; the setter keeps the upper bits.
    return (MirtHalNvmBootMode)(g_nvm.boot_mode & 0xFFu);
}

void mirt_hal_nvm_set_boot_mode(MirtHalNvmBootMode mode) {
    mirt_check(mode == MirtHalNvmBootModeNormal || mode == MirtHalNvmBootModeUpdate);
    std::lock_guard lock(g_nvm_mutex);
    g_nvm.boot_mode = (g_nvm.boot_mode & ~0xFFu) | (uint32_t)mode;
    store_locked();
}

bool mirt_hal_nvm_is_flag_set(MirtHalNvmFlag flag) {
    check_flag(flag);
    std::lock_guard lock(g_nvm_mutex);
    return (g_nvm.flags >> flag) & 1u;
}

void mirt_hal_nvm_set_flag(MirtHalNvmFlag flag) {
    update_flag(flag, true);
}

void mirt_hal_nvm_reset_flag(MirtHalNvmFlag flag) {
    update_flag(flag, false);
}

uint32_t mirt_hal_nvm_get_fault_data() {
    std::lock_guard lock(g_nvm_mutex);
    return g_nvm.fault_data;
}

void mirt_hal_nvm_set_fault_data(uint32_t data) {
    std::lock_guard lock(g_nvm_mutex);
    g_nvm.fault_data = data;
    store_locked();
}

uint32_t mirt_hal_nvm_get_switch_pos() {
    std::lock_guard lock(g_nvm_mutex);
    return g_nvm.switch_pos;
}

void mirt_hal_nvm_set_switch_pos(uint32_t position) {
    std::lock_guard lock(g_nvm_mutex);
    g_nvm.switch_pos = position;
    store_locked();
}

bool mirt_hal_debug_is_enabled() {
    std::lock_guard lock(g_nvm_mutex);
    return g_debug;
}
