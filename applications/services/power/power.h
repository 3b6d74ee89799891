// The power service: battery charger, battery level and state, USB Power Delivery contracts,
// power-off (ship mode) and the reboots. Reached through the "power" record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mirt/core/pubsub.h"

#define RECORD_POWER "power"

typedef struct Power Power;

typedef struct {
    bool is_charging;
    bool is_full_charged;
    bool charge_enabled;
    uint8_t charge;           // 0-100 %
    int32_t current_battery;  // mA, positive while charging
    uint32_t current_usb;     // mA
    float voltage_battery;    // filtered, mV
    float voltage_usb;        // mV
    float temperature_charger;
    float temperature_battery;  // percent of the thermistor reference
    uint32_t charge_ilim_usb;
    uint32_t charge_ilim_battery;
    struct {
        uint8_t status[5];  // charger registers 0x1B-0x1F
        uint8_t fault[2];   // charger registers 0x20-0x21
    } debug;
} PowerInfo;

#define POWER_PD_CAPS_MAX 7

typedef struct {
    uint32_t voltage_min;
    uint32_t voltage_max;
    uint32_t current_max;
    uint8_t pdo_id;
    bool is_fixed;
} PowerPdCap;

typedef struct {
    uint8_t cap_number;
    uint8_t cc_line;
    uint8_t cap_id;
    uint32_t voltage_set;
    uint32_t current_max;
    uint32_t passive_mode_current;
    PowerPdCap cap[POWER_PD_CAPS_MAX];
} PowerPdInfo;

typedef enum : uint8_t {
    PowerEventBatteryNormalStart = 0,
    PowerEventBatteryNormalStop = 1,
    PowerEventBatteryLowStart = 2,
    PowerEventBatteryLowStop = 3,
    PowerEventBatteryCriticalStart = 4,
    PowerEventBatteryCriticalStop = 5,
    PowerEventBatteryNotPresent = 6,
    PowerEventBatteryPresent = 7,
    PowerEventChargingStateUpdate = 8,
    PowerEventChargeAmountUpdate = 9,
    PowerEventUsbConnectionStateUpdate = 10,
} PowerEventType;

typedef struct {
    PowerEventType type;
} PowerEvent;

typedef enum : uint8_t {
    PowerBatteryStateNormal = 0,
    PowerBatteryStateLow = 1,
    PowerBatteryStateCritical = 2,
} PowerBatteryState;

typedef enum : uint8_t {
    PowerRebootHardware = 0,
    PowerRebootNormal = 1,
    PowerRebootNormalU5 = 2,
    PowerRebootNormal917 = 3,
    PowerRebootDfuU5 = 4,
    PowerRebootDfu917 = 5,
} PowerRebootMode;

int32_t power_srv_app(void* context);

void power_get_info(Power* power, PowerInfo* info);
void power_get_pd_info(Power* power, PowerPdInfo* info);
bool power_is_usb_connected(Power* power);
bool power_is_battery_ready(Power* power);
void power_charge_enable(Power* power, bool enable);
// At most 1500 mA.
void power_set_charge_current(Power* power, uint32_t current_ma);
// Asks the PD sink for `voltage_mv` when a battery is present and PD runs; ignored otherwise.
void power_set_pd_mode(Power* power, uint32_t voltage_mv);
// False while USB powers the device; otherwise the device enters ship mode.
bool power_off(Power* power);
// Most modes do not return.
void power_reboot(Power* power, PowerRebootMode mode);
MirtPubSub* power_get_pubsub(Power* power);
// From the PD sink: the usable input changed.
void power_on_usb_pd_update(Power* power, uint32_t voltage_mv, uint32_t current_ma);

const char* power_battery_state_name(PowerBatteryState state);
