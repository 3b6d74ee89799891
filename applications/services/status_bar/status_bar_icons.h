// The status bar's image files and the choice of image for each state it shows.
#pragma once

#include "wifi/wifi.h"

#define STATUS_BAR_IMAGES "/ext/apps_assets/status_bar/images/"

constexpr const char* STATUS_BAR_BLE_IMAGE = STATUS_BAR_IMAGES "ble_6x8.bin";
constexpr const char* STATUS_BAR_SOUND_ON_IMAGE = STATUS_BAR_IMAGES "sound_on_8x8.bin";
constexpr const char* STATUS_BAR_SOUND_OFF_IMAGE = STATUS_BAR_IMAGES "sound_off_8x8.bin";
constexpr const char* STATUS_BAR_USB_IMAGE = STATUS_BAR_IMAGES "usb_8x12.bin";
constexpr const char* STATUS_BAR_BATTERY_IMAGE = STATUS_BAR_IMAGES "battery_8x18.bin";
constexpr const char* STATUS_BAR_CHARGING_IMAGE = STATUS_BAR_IMAGES "battery_charging_4x7.bin";
constexpr const char* STATUS_BAR_ERROR_IMAGE = STATUS_BAR_IMAGES "battery_error_2x9.bin";
constexpr const char* STATUS_BAR_WIFI_IMAGE = STATUS_BAR_IMAGES "wifi_8x8.bin";
constexpr const char* STATUS_BAR_WIFI_CONNECTING_IMAGE =
    STATUS_BAR_IMAGES "wifi_connecting_8x8.bin";
constexpr const char* STATUS_BAR_WIFI_DISCONNECTED_IMAGE =
    STATUS_BAR_IMAGES "wifi_disconnected_8x8.bin";

// The Wi-Fi indicator's image for a state; null hides the indicator (unknown state or a value
// outside the enumeration).
const char* status_bar_wifi_image(WifiState state);

// The sound indicator's image for a volume (0.0 to 1.0).
const char* status_bar_sound_image(float volume);
