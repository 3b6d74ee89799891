// The power service's record and its messages.
#pragma once

#include "containers/pipe/pipe.h"
#include "mirt/core/api_lock.h"
#include "mirt/core/event_loop.h"
#include "mirt/core/message_queue.h"
#include "mirt/core/semaphore.h"
#include "mirt/core/string.h"
#include "mirt/core/thread.h"
#include "power.h"
#include "power_usb_pd.h"

#define POWER_TAG "Power"

typedef enum : uint8_t {
    PowerMessageTypeOff = 0,
    PowerMessageTypeReboot = 1,
    PowerMessageTypeGetInfo = 2,
    PowerMessageTypeIsUsbConnected = 3,
    PowerMessageTypeIsBatteryReady = 4,
    PowerMessageTypeChargeEnable = 5,
    PowerMessageTypeSetChargeCurrent = 6,
    PowerMessageTypePdGetInfo = 7,
    PowerMessageTypePdRequest = 8,
    PowerMessageTypeUsbPdUpdate = 9,
} PowerMessageType;

// Only the union member that belongs to type is meaningful. lock stays null for messages nobody
// waits for (Off, UsbPdUpdate), and power_handle_message unlocks it only when it is set.
typedef struct {
    PowerMessageType type;
    MirtApiLock lock;
    union {
        PowerRebootMode reboot_mode;
        struct {
            uint32_t voltage;
            uint32_t current;
        } pd;
        PowerInfo* info;
        PowerPdInfo* pd_info;
        bool* out_bool;
        bool enable;
        int32_t current;
    };
} PowerMessage;

// Changed only on the service thread. Other threads go through messages and read only
// message_queue, event_pubsub and thread directly.
struct Power {
    MirtEventLoop* event_loop;
    MirtMessageQueue* message_queue;
    MirtSemaphore* gpio_semaphore;
    PowerUsbPd* usb_pd;
    MirtPubSub* event_pubsub;
    struct {
        bool charger_alive;
        bool battery_ready;
        bool usb_connected;
        bool pd_initialized;
    } state;
    PowerInfo info;
    PowerPdInfo pd_info;
    // The USB input limit, capped at 3300 mA when a PD contract sets it. It is written to the
    // charger again whenever the charger may have lost it.
    uint32_t input_current_limit;
    uint32_t charger_current_limit;
    bool charger_enabled;
    PowerBatteryState battery_state;
    // Set when ship mode was asked for while USB was connected. Each tick then enters ship mode
    // once VBUS is gone.
    bool shipping_mode_wait;
    // The service thread: the PD sink, which runs on it, reports without the queue.
    MirtThreadId thread;
    // Coalesces PD reports made on the service thread: the newest voltage and current overwrite
    // older ones, and pending keeps only one callback queued.
    struct {
        bool pending;
        uint32_t voltage;
        uint32_t current;
    } pd_update;
    bool charger_failing;  // the last charger transaction failed (reported once)
};

// Service side of the messages (power_srv.cpp).
void power_handle_message(Power* power, const PowerMessage& message);
void power_handle_pd_update(Power* power, uint32_t voltage_mv, uint32_t current_ma);

// The "power" command (power_cli.cpp).
void power_cli_command(PipeSide* pipe, MirtString* args, void* context);
