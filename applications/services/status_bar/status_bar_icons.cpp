/*
 * Maps a Wi-Fi state or a volume to one of the image paths in status_bar_icons.h. The three
 * in-between Wi-Fi states share the connecting image, and the unknown state falls through to null.
 */
#include "status_bar_icons.h"

const char* status_bar_wifi_image(WifiState state) {
    switch (state) {
        case WifiStateDisconnected:
            return STATUS_BAR_WIFI_DISCONNECTED_IMAGE;
        case WifiStateConnected:
            return STATUS_BAR_WIFI_IMAGE;
        case WifiStateConnecting:
        case WifiStateDisconnecting:
        case WifiStateReconnecting:
            return STATUS_BAR_WIFI_CONNECTING_IMAGE;
        case WifiStateUnknown:
            break;
    }
    return nullptr;
}

const char* status_bar_sound_image(float volume) {
    // Only a volume strictly above zero shows sound on. Zero and negative values show sound off.
    return volume > 0.0f ? STATUS_BAR_SOUND_ON_IMAGE : STATUS_BAR_SOUND_OFF_IMAGE;
}
