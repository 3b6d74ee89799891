// The connection state table.
#include <cstring>

#include "mirt/core/check.h"
#include "wifi_i.h"

namespace {

// Messages for a rejected transition, read by the from-state's numeric value, so their order has
// to follow the WifiState numbering.
const char* const kInvalidTransition[] = {
    "Invalid transition from WifiStateUnknown",
    "Invalid transition from WifiStateDisconnected",
    "Invalid transition from WifiStateConnected",
    "Invalid transition from WifiStateConnecting",
    "Invalid transition from WifiStateDisconnecting",
    "Invalid transition from WifiStateReconnecting",
};

// Clears every field, state included, and sets rssi to -99 so a cleared record reads -99 rather
// than 0; the caller writes the new state afterwards.
void reset(WifiInfo* info) {
    memset(info, 0, sizeof(*info));
    info->rssi = -99;
}

}  // namespace

// Moves the shared record from its current state to `to` while the state is acquired, and writes
// fields only for allowed targets. Connecting to Connected with a record copies ssid, security
// mode and IP config. Reconnecting to Connected copies only the IP config and keeps the earlier
// ssid. Entering Disconnected from Unknown, Disconnecting or Reconnecting clears the record. Any
// other pair crashes, for example Disconnected to Connected.
void wifi_state_transition(Wifi* wifi, WifiState to, const WifiInfo* record) {
    auto* info = static_cast<WifiInfo*>(mirt_state_acquire(wifi->state));
    const WifiState from = info->state;
    bool allowed = true;
    switch (from) {
        case WifiStateUnknown:
            allowed = to == WifiStateDisconnected;
            if (allowed) reset(info);
            break;
        case WifiStateDisconnected:
            allowed = to == WifiStateConnecting;
            break;
        case WifiStateConnecting:
            allowed = to == WifiStateConnected || to == WifiStateDisconnected;
            if (to == WifiStateConnected && record) {
                memcpy(info->ssid, record->ssid, sizeof(info->ssid));
                info->security_mode = record->security_mode;
                info->ip_config = record->ip_config;
            }
            break;
        case WifiStateConnected:
            allowed = to == WifiStateDisconnecting || to == WifiStateReconnecting;
            break;
        case WifiStateDisconnecting:
            allowed = to == WifiStateDisconnected;
            if (allowed) reset(info);
            break;
        case WifiStateReconnecting:
            allowed = to == WifiStateDisconnected || to == WifiStateConnected ||
                      to == WifiStateDisconnecting;
            if (to == WifiStateDisconnected) reset(info);
            if (to == WifiStateConnected && record) info->ip_config = record->ip_config;
            break;
    }
    if (!allowed) {
        mirt_state_release(wifi->state);
        mirt_crash(from <= WifiStateReconnecting ? kInvalidTransition[from] : "Invalid state");
    }
    info->state = to;
    mirt_state_release(wifi->state);
}
