#include "board/wifi_link.h"

#include <atomic>

namespace {
std::atomic<bool> g_connected{false};
}  // namespace

void board_wifi_set_connected(bool connected) {
    g_connected = connected;
}

bool board_wifi_connected() {
    return g_connected;
}
