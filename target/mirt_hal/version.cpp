/*
 * Loads or creates the device's 96-bit unique id and derives the MAC address from it, then serves
 * both, together with the firmware version record, to the rest of the firmware.
 * mirt_hal_version_init must run first: it fills g_uid and g_mac and sets g_loaded, and the uid
 * and MAC getters check that flag and crash without it. The uid is kept in a file in the board's
 * state folder, so it stays the same across restarts with the same data folder. mirt_hal_info_get
 * turns the version record, the MAC and the uid into key/value properties for one callback.
 */
#include "mirt_hal/version.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "board/board.h"
#include "mirt/core/check.h"
#include "mirt/core/string.h"
#include "mirt_hal/random.h"
#include "version/version.h"

// Vendor prefix of the device MAC address (locally administered).
#ifndef DRAVIK_MAC_PREFIX
#define DRAVIK_MAC_PREFIX 0x02, 0xD7, 0x4B
#endif

namespace {

// File name inside the board's state folder; it holds the three uid words as raw bytes, 12 in all.
constexpr const char* kUidFile = "uid.bin";
uint32_t g_uid[3];
uint8_t g_mac[6];
// Set only at the end of mirt_hal_version_init, after both g_uid and g_mac are filled.
bool g_loaded = false;

}  // namespace

void mirt_hal_version_init() {
    std::vector<uint8_t> data;
    const std::string path = board_state_path(kUidFile);
    // Only a file of exactly 12 bytes is accepted. A missing file, or one of any other size, gets
    // a new random id that replaces it.
    if (board_read_file(path, &data) && data.size() == sizeof(g_uid)) {
        memcpy(g_uid, data.data(), sizeof(g_uid));
    } else {
        // The factory's unique id: random once per data folder, then stable.
        mirt_hal_random_fill_buf(g_uid, sizeof(g_uid));
        // The device cannot run without a stored id: if the write fails, mirt_check stops it.
        mirt_check(board_write_file_atomic(path, g_uid, sizeof(g_uid)));
    }
    const uint8_t prefix[3] = {DRAVIK_MAC_PREFIX};
    memcpy(g_mac, prefix, 3);
    // Worked example: with g_uid[0] = 0x12345678 and g_uid[1] = 0x9ABCDEF0, bytes 3 to 5 are 0x34,
    // 0x78 and 0xBC.
    g_mac[3] = (uint8_t)(g_uid[0] >> 16);
    g_mac[4] = (uint8_t)(g_uid[0]);
    g_mac[5] = (uint8_t)(g_uid[1] >> 16);
    g_loaded = true;
}

const Version* mirt_hal_version_get_firmware_version() {
    return version_get();
}

uint8_t mirt_hal_version_get_hw_target() {
    return version_get_target(version_get());
}

void mirt_hal_version_get_uid(uint32_t uid[3]) {
    mirt_check(g_loaded);
    memcpy(uid, g_uid, sizeof(g_uid));
}

// Each word becomes 8 zero-padded hex digits, highest word first: 24 characters plus the
// terminator fill the 25 bytes. For example, uid {1, 2, 3} gives "000000030000000200000001".
void mirt_hal_version_get_uid_cstr(char out[25]) {
    mirt_check(g_loaded && out);
    snprintf(out, 25, "%08lx%08lx%08lx", (unsigned long)g_uid[2], (unsigned long)g_uid[1],
             (unsigned long)g_uid[0]);
}

void mirt_hal_version_get_uid_str(MirtString* string) {
    mirt_check(string);
    char text[25];
    mirt_hal_version_get_uid_cstr(text);
    mirt_string_set_str(string, text);
}

const uint8_t* mirt_hal_version_get_ble_mac() {
    mirt_check(g_loaded);
    return g_mac;
}

// Without a version record nothing is sent. The MAC and uid getters crash if mirt_hal_version_init
// has not run.
void mirt_hal_info_get(MirtHalInfoCallback out, char separator, void* context) {
    mirt_check(out);
    const Version* version = mirt_hal_version_get_firmware_version();
    if (!version) return;

    // Joins the key parts with `separator`. With '.', {"u5", "usb", "mac"} becomes "u5.usb.mac".
    auto emit = [&](std::initializer_list<const char*> parts, const std::string& value) {
        std::string key;
        for (const char* part : parts) {
            if (!key.empty()) key += separator;
            key += part;
        }
        out(key.c_str(), value.c_str(), false, context);
    };
    char mac[18];
    const uint8_t* m = mirt_hal_version_get_ble_mac();
    snprintf(mac, sizeof(mac), "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
    char uid[25];
    mirt_hal_version_get_uid_cstr(uid);

    emit({"u5", "firmware", "commit"}, version_get_githash(version));
    emit({"u5", "firmware", "commit", "dirty"}, version_get_dirty_flag(version) ? "true" : "false");
    emit({"u5", "firmware", "branch"}, version_get_gitbranch(version));
    emit({"u5", "firmware", "version"}, version_get_version(version));
    emit({"u5", "firmware", "builddate"}, version_get_builddate(version));
    emit({"u5", "firmware", "target"}, std::to_string(version_get_target(version)));
    emit({"u5", "firmware", "api", "major"}, "0");
    emit({"u5", "firmware", "api", "minor"}, "0");
    emit({"u5", "firmware", "origin", "fork"}, version_get_firmware_origin(version));
    emit({"u5", "firmware", "origin", "git"}, version_get_git_origin(version));
    emit({"u5", "usb", "mac"}, mac);
    emit({"u5", "hardware", "uid"}, uid);
}
