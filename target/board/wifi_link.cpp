/*
 * Holds the Wi-Fi link state; before any report, board_wifi_connected returns true.
 */
#include "board/wifi_link.h"

#include <atomic>

namespace {
enum : int { kNoRadio = -1, kDown = 0, kUp = 1 };
std::atomic<int> g_link{kNoRadio};
}  // namespace

void board_wifi_set_connected(bool connected) {
    g_link = connected ? kUp : kDown;
}

bool board_wifi_connected() {
    return g_link != kDown;
}
