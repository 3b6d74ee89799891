// The status bar service's state, shared by its units.
#pragma once

#include <cstdint>

#include "audio/audio.h"
#include "gui/gui.h"
#include "mirt/core/event_loop.h"
#include "mirt/core/message_queue.h"
#include "mirt/core/state.h"
#include "power/power.h"
#include "ui/obj.h"
#include "wifi/wifi.h"

typedef enum : uint8_t {
    StatusBarEventTypeWifi = 0,
} StatusBarEventType;

// Queue items: events that carry data (the loop's custom bits carry none).
typedef struct {
    StatusBarEventType type;
    struct {
        WifiState state;
    } wifi;
} StatusBarEvent;
static_assert(sizeof(StatusBarEvent) == 2);

// Custom event bits of the loop, raised by the publishers' callbacks.
typedef enum : uint32_t {
    StatusBarLoopEventCharging = 1u << 0,
    StatusBarLoopEventCharge = 1u << 1,
    StatusBarLoopEventVolume = 1u << 2,
    StatusBarLoopEventUsb = 1u << 3,
} StatusBarLoopEvent;

// An image that can be shown or hidden.
typedef struct {
    ui_obj* image;
} StatusBarIconIndicator;

typedef struct {
    ui_obj* image;
    const char* source;  // the image shown; null while hidden
} StatusBarWifiIndicator;

typedef struct {
    ui_obj* root;      // column: battery image over the percentage
    ui_obj* battery;   // the battery outline, holding the bar and both marks
    ui_obj* bar;       // 0-100
    ui_obj* charging;  // shown while charging
    ui_obj* error;     // shown instead of the bar in the error state
    ui_obj* percent;   // "%u"
} StatusBarBatteryIndicator;

struct StatusBar {
    MirtEventLoop* event_loop;
    MirtMessageQueue* event_queue;
    Gui* gui;
    Power* power;
    Audio* audio;
    Wifi* wifi;
    MirtStateSub* wifi_sub;
    ui_obj* layout;
    StatusBarIconIndicator ble_status_indicator;
    StatusBarWifiIndicator wifi_status_indicator;
    StatusBarIconIndicator audio_status_indicator;
    StatusBarIconIndicator usb_status_indicator;
    StatusBarBatteryIndicator battery_status_indicator;
};

// Widgets (status_bar_widgets.cpp). All of these run with the GUI lock held.
void status_bar_build(StatusBar* bar, ui_obj* root, bool usb_connected, float volume);
void status_bar_show_wifi(StatusBar* bar, WifiState state);
void status_bar_show_volume(StatusBar* bar, float volume);
void status_bar_show_usb(StatusBar* bar, bool connected);
void status_bar_battery_build(StatusBarBatteryIndicator* battery, ui_obj* parent);
void status_bar_battery_set_charge(StatusBarBatteryIndicator* battery, uint8_t percent);
void status_bar_battery_set_charging(StatusBarBatteryIndicator* battery, bool charging);
void status_bar_battery_set_error(StatusBarBatteryIndicator* battery, bool error);
