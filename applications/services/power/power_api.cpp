// The public calls: each one a message to the service thread, waiting for the answer when it
// needs one.
#include "mirt/core/check.h"
#include "power_i.h"

namespace {

// Blocks until the service thread has handled the message and unlocked its lock, so the pointers a
// message carries (info, pd_info, out_bool) may point into the caller's stack. The service thread
// itself must not call it, because only its own loop can unlock the lock.
void call(Power* power, PowerMessage* message) {
    mirt_check(power && message);
    message->lock = mirt_api_lock_alloc_locked();
    mirt_check(mirt_message_queue_put(power->message_queue, message, MirtWaitForever) ==
               MirtStatusOk);
    mirt_api_lock_wait_unlock_and_free(message->lock);
}

}  // namespace

void power_get_info(Power* power, PowerInfo* info) {
    mirt_check(info);
    PowerMessage m = {};
    m.type = PowerMessageTypeGetInfo;
    m.info = info;
    call(power, &m);
}

void power_get_pd_info(Power* power, PowerPdInfo* info) {
    mirt_check(info);
    PowerMessage m = {};
    m.type = PowerMessageTypePdGetInfo;
    m.pd_info = info;
    call(power, &m);
}

bool power_is_usb_connected(Power* power) {
    bool result = false;
    PowerMessage m = {};
    m.type = PowerMessageTypeIsUsbConnected;
    m.out_bool = &result;
    call(power, &m);
    return result;
}

bool power_is_battery_ready(Power* power) {
    bool result = false;
    PowerMessage m = {};
    m.type = PowerMessageTypeIsBatteryReady;
    m.out_bool = &result;
    call(power, &m);
    return result;
}

void power_charge_enable(Power* power, bool enable) {
    PowerMessage m = {};
    m.type = PowerMessageTypeChargeEnable;
    m.enable = enable;
    call(power, &m);
}

void power_set_charge_current(Power* power, uint32_t current_ma) {
    // Requests above 1500 mA stop at this check. Zero still passes here, although the command only
    // accepts 1 to 1500.
    mirt_check(current_ma <= 1500);
    PowerMessage m = {};
    m.type = PowerMessageTypeSetChargeCurrent;
    m.current = (int32_t)current_ma;
    call(power, &m);
}

// Nothing comes back to the caller. The service drops the request unless a battery is present and
// PD has started, and the caller still waits until it has been handled.
void power_set_pd_mode(Power* power, uint32_t voltage_mv) {
    PowerMessage m = {};
    m.type = PowerMessageTypePdRequest;
    m.pd.voltage = voltage_mv;
    call(power, &m);
}

bool power_off(Power* power) {
    // The USB check is a full round trip. The Off message keeps a null lock, so the service
    // unlocks nothing and this returns true without waiting for the charger.
    if (power_is_usb_connected(power)) return false;
    PowerMessage m = {};
    m.type = PowerMessageTypeOff;
    mirt_check(mirt_message_queue_put(power->message_queue, &m, MirtWaitForever) == MirtStatusOk);
    return true;
}

void power_reboot(Power* power, PowerRebootMode mode) {
    // The mode type is unsigned, so only the upper bound needs checking.
    mirt_check(mode <= PowerRebootDfu917);
    PowerMessage m = {};
    m.type = PowerMessageTypeReboot;
    m.reboot_mode = mode;
    call(power, &m);
}

// Read without a message, because the service sets this field before it creates its record.
MirtPubSub* power_get_pubsub(Power* power) {
    mirt_check(power);
    return power->event_pubsub;
}

const char* power_battery_state_name(PowerBatteryState state) {
    switch (state) {
        case PowerBatteryStateNormal:
            return "Normal";
        case PowerBatteryStateLow:
            return "Low";
        case PowerBatteryStateCritical:
            return "Critical";
    }
    return "Unknown";
}
