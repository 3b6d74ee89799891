// The power service thread: charger start-up, the charger interrupt, the one-second update of
// the battery, and the requests of the other threads.
#include <cstring>

#include "cli/cli.h"
#include "drivers/bq25798/bq25798.h"
#include "mirt/core/check.h"
#include "mirt/core/kernel.h"
#include "mirt/core/log.h"
#include "mirt/core/memmgr.h"
#include "mirt/core/record.h"
#include "mirt_hal/gpio.h"
#include "mirt_hal/nvm.h"
#include "mirt_hal/power.h"
#include "mirt_hal/power_917.h"
#include "power_battery.h"
#include "power_i.h"

namespace {

// Every charger transaction in this file goes over this bus.
MirtHalI2cHandle* const kBus = mirt_hal_i2c_handle_1;
constexpr uint32_t kTickMs = 1000;
// The request queue is short and callers block until their message is handled, so the service
// thread itself must never put into it while it is full (see power_on_usb_pd_update).
constexpr uint32_t kQueueLength = 4;
constexpr uint32_t kDefaultInputLimit = 500;
constexpr uint32_t kDefaultChargeLimit = 1500;
constexpr uint32_t kChargeVoltageLimit = 4200;
// Asked for once a contract at 5 V is in place and the source offers more than one capability.
constexpr uint32_t kPdRaisedVoltage = 9000;

// Indexed by bit number of the 32-bit flag word read from the charger. A null entry means that bit
// is not logged.
const char* const kFlagNames[32] = {
    "\tVbus present",
    "\tAC1 present",
    "\tAC2 present",
    "\tPower good",
    "\tPoor source",
    "\tWatchdog",
    "\tVindpm Votg",
    "\tIindpm Iotg",
    "\tBC1.2 done",
    "\tVbat present",
    "\tThermal regulation",
    nullptr,
    "\tVbus status",
    nullptr,
    "\tICO status",
    "\tCharge status",
    "\tTop off timer",
    "\tPre charge timer",
    "\tTrickle charge timer",
    "\tFast charge timer",
    "\tVsys min regulation",
    "\tADC done",
    "\tDP DM done",
    nullptr,
    "\tThermal shutdown",
    "\tThermal warm",
    "\tThermal cool",
    "\tThermal cold",
    "\tVbat OTG low",
    nullptr,
    nullptr,
    nullptr,
};

void publish(Power* power, PowerEventType type) {
    PowerEvent event = {type};
    mirt_pubsub_publish(power->event_pubsub, &event);
}

// A failed charger transaction is logged once; the next good one is logged too.
bool charger_ok(Power* power, bool ok) {
    // Returns ok unchanged so it can wrap a transaction inside a condition. charger_failing
    // remembers the last outcome, which is why a run of failures logs only once.
    if (!ok && !power->charger_failing) {
        MIRT_LOG_E(POWER_TAG, "Charger not responding");
    } else if (ok && power->charger_failing) {
        MIRT_LOG_I(POWER_TAG, "Charger responds again");
    }
    power->charger_failing = !ok;
    return ok;
}

// Runs from the GPIO interrupt, so it only releases the semaphore. The I2C reads happen later in
// on_charger_interrupt on the service loop.
void on_charger_int(void* context) {
    mirt_semaphore_release(static_cast<Power*>(context)->gpio_semaphore);
}

// The order matters: the register reset would erase the input limit, so the limit is written last.
// A failing step skips the rest and returns false.
bool charger_configure(Power* power) {
    return bq25798_reset_registers(kBus) && bq25798_configure(kBus) &&
           bq25798_set_input_current_limit(kBus, power->input_current_limit);
}

bool charger_probe(Power* power) {
    uint8_t pn = 0, rev = 0;
    const bool answered = bq25798_read_part_info(kBus, &pn, &rev);
    MIRT_LOG_I("bq25798", "ret: %u pn: %u rev: %u", answered ? 1u : 0u, pn, rev);
    // A reply with a different part number counts as no charger, and configuration is not
    // attempted.
    if (!answered || pn != BQ25798_PART_NUMBER) return false;
    MIRT_LOG_I(POWER_TAG, "Charger is ready");
    return charger_configure(power);
}

void enter_ship_mode(Power* power) {
    MIRT_LOG_I(POWER_TAG, "Entering shipping mode...");
    // Cleared before the command is sent, so a later tick does not send the power-off again, even
    // if this attempt fails.
    power->shipping_mode_wait = false;
    charger_ok(power, bq25798_set_power_switch(kBus, Bq25798PowerOff));
}

void on_charger_interrupt(MirtEventLoopObject*, void* context) {
    auto* power = static_cast<Power*>(context);
    // Zero timeout: the loop calls this when the semaphore is signalled, and it just returns if
    // the semaphore is empty.
    if (mirt_semaphore_acquire(power->gpio_semaphore, 0) != MirtStatusOk) return;
    uint32_t flags = 0;
    if (!charger_ok(power, bq25798_read_flags(kBus, &flags))) return;
    MIRT_LOG_D(POWER_TAG, "Charger Interrupt flags: %08lX", (unsigned long)flags);
    for (int bit = 0; bit < 32; bit++) {
        if ((flags & (1u << bit)) && kFlagNames[bit]) MIRT_LOG_D(POWER_TAG, "%s", kFlagNames[bit]);
    }
    Bq25798Status status{};
    if (!charger_ok(power, bq25798_read_status(kBus, &status))) return;
    // Bit 0 is the flag named Vbus present in kFlagNames; only then is the connection state
    // checked.
    if (flags & 1u) {
        const bool present = bq25798_vbus_present(&status);
        // The charger forgets its input limit when an adapter is plugged in.
        if (present) bq25798_set_input_current_limit(kBus, power->input_current_limit);
        if (present != power->state.usb_connected) {
            power->state.usb_connected = present;
            publish(power, PowerEventUsbConnectionStateUpdate);
        }
    }
    // Done after each interrupt whose reads succeeded; an early return skips it.
    charger_ok(power, bq25798_set_adc_enabled(kBus, true));
}

// Publishes the Stop event of the old state before the Start event of the new one. Example: Normal
// to Low publishes NormalStop (1) then LowStart (2); Low to Normal publishes LowStop (3) then
// NormalStart (0).
void update_battery_state(Power* power, uint32_t voltage, bool charging) {
    const PowerBatteryState next =
        power_battery_next_state(power->battery_state, voltage, charging);
    if (next == power->battery_state) return;
    MIRT_LOG_D(POWER_TAG, "Battery state transition: %s -> %s",
               power_battery_state_name(power->battery_state), power_battery_state_name(next));
    publish(power,
            static_cast<PowerEventType>(power_battery_start_event(power->battery_state) + 1));
    power->battery_state = next;
    publish(power, power_battery_start_event(next));
}

// Runs every second on the service loop. A missing charger is probed again on each tick. Once it
// answers, status and ADC are read, and if either read fails the rest of the tick is skipped and
// the previous info stays in place.
void on_tick(void* context) {
    auto* power = static_cast<Power*>(context);
    if (!power->state.charger_alive) {
        // A charger that was absent or lost is looked for again.
        if (!charger_probe(power)) return;
        power->state.charger_alive = true;
        // Marks the charger as answering, and logs its return if it had been failing.
        charger_ok(power, true);
    }
    Bq25798Status status{};
    Bq25798Adc adc{};
    if (!charger_ok(power, bq25798_read_status(kBus, &status) && bq25798_read_adc(kBus, &adc))) {
        return;
    }
    const bool vbus = bq25798_vbus_present(&status);
    // Ship mode waits only for VBUS to go away; vbus here is this tick's reading, not the stored
    // state.
    if (power->shipping_mode_wait && !vbus) enter_ship_mode(power);

    const bool battery = bq25798_battery_present(&status);
    if (battery != power->state.battery_ready) {
        power->state.battery_ready = battery;
        MIRT_LOG_I(POWER_TAG, "%s", battery ? "Battery is ready" : "Battery is not present");
        publish(power, battery ? PowerEventBatteryPresent : PowerEventBatteryNotPresent);
    }
    // A change the interrupt has not reported yet is announced here.
    if (vbus != power->state.usb_connected) {
        power->state.usb_connected = vbus;
        publish(power, PowerEventUsbConnectionStateUpdate);
    }

    PowerInfo& info = power->info;
    // The first reading replaces any stored value below 2500 mV, as at start-up. Later readings
    // move the stored value by a tenth of the difference.
    info.voltage_battery = power_battery_filter(info.voltage_battery, (float)adc.vbat_mv);
    const uint8_t stat = bq25798_charge_state(&status);
    // Every active charging phase counts; the done and not-charging states do not.
    const bool charging = stat == Bq25798ChargeTrickle || stat == Bq25798ChargePreCharge ||
                          stat == Bq25798ChargeFast || stat == Bq25798ChargeTaper ||
                          stat == Bq25798ChargeTopOff;
    if (charging != info.is_charging) {
        info.is_charging = charging;
        publish(power, PowerEventChargingStateUpdate);
    }
    // The level comes from the filtered voltage, so that reading noise does not move it.
    const uint8_t level = power_get_battery_charge(info.voltage_battery, adc.ibat_ma, charging);
    if (level != info.charge) {
        info.charge = level;
        publish(power, PowerEventChargeAmountUpdate);
    }
    // The fields from here on are copied every tick without any event. Only charging, level,
    // battery and USB changes are published.
    info.is_full_charged = stat == Bq25798ChargeDone;
    info.charge_enabled = power->charger_enabled;
    info.current_battery = adc.ibat_ma;
    info.current_usb = adc.ibus_ma > 0 ? (uint32_t)adc.ibus_ma : 0;
    info.voltage_usb = (float)adc.vbus_mv;
    info.temperature_charger = adc.tdie_c;
    info.temperature_battery = adc.ts_percent;
    info.charge_ilim_usb = power->input_current_limit;
    info.charge_ilim_battery = power->charger_current_limit;
    memcpy(info.debug.status, status.status, sizeof status.status);
    memcpy(info.debug.fault, status.fault, sizeof status.fault);

    // PD starts only once the charger reaches fast charge or a later phase. It starts only once,
    // because pd_initialized stays set afterwards.
    if ((stat == Bq25798ChargeFast || stat == Bq25798ChargeTaper || stat == Bq25798ChargeTopOff ||
         stat == Bq25798ChargeDone) &&
        !power->state.pd_initialized) {
        MIRT_LOG_I(POWER_TAG, "Initializing USB PD");
        power->state.pd_initialized = true;
        power_usb_pd_start(power->usb_pd);
    }
    // The filtered voltage is truncated to whole mV for the state machine.
    update_battery_state(power, (uint32_t)info.voltage_battery, charging);
}

void on_message(MirtEventLoopObject*, void* context) {
    auto* power = static_cast<Power*>(context);
    PowerMessage message;
    // Zero timeout: a wake with an empty queue is ignored.
    if (mirt_message_queue_get(power->message_queue, &message, 0) != MirtStatusOk) return;
    power_handle_message(power, message);
}

void on_pd_update_pending(void* context) {
    auto* power = static_cast<Power*>(context);
    // Cleared before handling, so a report arriving after this point schedules a fresh callback
    // instead of being lost.
    power->pd_update.pending = false;
    power_handle_pd_update(power, power->pd_update.voltage, power->pd_update.current);
}

// The interrupt path is set up before the probe, so a charger that is absent now can still be
// found by a later tick, with its interrupt already wired. If the probe or the status read fails,
// the USB and battery states keep their initial values until a tick sets them.
void charger_start(Power* power) {
    MIRT_LOG_I(POWER_TAG, "Configuring interrupt source");
    mirt_event_loop_subscribe_semaphore(power->event_loop, power->gpio_semaphore,
                                        MirtEventLoopEventIn, on_charger_interrupt, power);
    mirt_hal_gpio_init(MirtHalGpioPinChargerInt, MirtHalGpioModeInterruptFall, MirtHalGpioPullNo,
                       MirtHalGpioSpeedLow);
    mirt_hal_gpio_add_int_callback(MirtHalGpioPinChargerInt, on_charger_int, power);

    MIRT_LOG_I(POWER_TAG, "Initializing charger");
    power->state.charger_alive = charger_probe(power);
    if (!power->state.charger_alive) {
        MIRT_LOG_E(POWER_TAG, "Charger is absent");
        return;
    }
    Bq25798Status status{};
    if (!charger_ok(power, bq25798_read_status(kBus, &status))) return;
    power->state.usb_connected = bq25798_vbus_present(&status);
    power->state.battery_ready = bq25798_battery_present(&status);
    MIRT_LOG_I(POWER_TAG, "%s",
               power->state.battery_ready ? "Battery is present" : "Battery is not present");
    // This event is published even though nothing has changed yet, so event_pubsub must exist
    // before this runs.
    publish(power,
            power->state.battery_ready ? PowerEventBatteryPresent : PowerEventBatteryNotPresent);
    charger_ok(power, bq25798_set_charge_current_limit(kBus, power->charger_current_limit) &&
                          bq25798_set_charge_voltage_limit(kBus, kChargeVoltageLimit));
}

// The command registry may come later than this service: a helper thread waits for it.
int32_t register_cli(void* context) {
    auto* registry = static_cast<CliRegistry*>(mirt_record_open(RECORD_CLI));
    cli_registry_add_command_ex(registry, "power", CliCommandFlagDefault, power_cli_command,
                                context, 2048);
    mirt_record_close(RECORD_CLI);
    return 0;
}

// The helper thread frees itself through this callback once register_cli returns.
void on_registration_thread_state(MirtThread* thread, MirtThreadState state, void*) {
    if (state == MirtThreadStateStopped) mirt_thread_free(thread);
}

}  // namespace

// Runs on the service thread. Copies at most seven capabilities into pd_info, then at 5 V asks for
// 9 V when more than one capability is offered and PD has started. The input limit follows the
// contract current, capped at 3300 mA: a 5000 mA contract gives 3300 mA and a 1500 mA contract
// gives 1500 mA.
void power_handle_pd_update(Power* power, uint32_t voltage_mv, uint32_t current_ma) {
    MIRT_LOG_I(POWER_TAG, "USB PD Mode: %.3fV %.3fA", voltage_mv / 1000.0, current_ma / 1000.0);
    PowerUsbPdCapability caps;
    power_usb_pd_get_capabilities(power->usb_pd, &caps);
    MIRT_LOG_I(POWER_TAG, "PD Capabilities: %u (default %.3fA)", (unsigned)caps.cap_number,
               caps.passive_mode_current / 1000.0);
    PowerPdInfo& pd = power->pd_info;
    pd.cap_number = (uint8_t)caps.cap_number;
    pd.cc_line = caps.cc_line;
    pd.cap_id = caps.cap_id_current;
    pd.voltage_set = voltage_mv;
    pd.current_max = current_ma;
    pd.passive_mode_current = caps.passive_mode_current;
    for (size_t i = 0; i < caps.cap_number && i < POWER_PD_CAPS_MAX; i++) {
        const PowerUsbPdCap& c = caps.cap[i];
        if (c.is_fixed) {
            MIRT_LOG_I(POWER_TAG, "[%u] fixed %.3fV %.3fA", c.pdo_id, c.voltage_max / 1000.0,
                       c.current_max / 1000.0);
        } else {
            MIRT_LOG_I(POWER_TAG, "[%u] PPS %.3f-%.3fV %.3fA", c.pdo_id, c.voltage_min / 1000.0,
                       c.voltage_max / 1000.0, c.current_max / 1000.0);
        }
        pd.cap[i] = {c.voltage_min, c.voltage_max, c.current_max, c.pdo_id, c.is_fixed};
    }
    if (voltage_mv == 5000 && caps.cap_number > 1 && power->state.pd_initialized) {
        power_usb_pd_request_power(power->usb_pd, kPdRaisedVoltage, 0);
    }
    power->input_current_limit = current_ma > 3300 ? 3300 : current_ma;
    charger_ok(power, bq25798_set_input_current_limit(kBus, power->input_current_limit));
}

void power_on_usb_pd_update(Power* power, uint32_t voltage_mv, uint32_t current_ma) {
    mirt_check(power);
    if (mirt_thread_get_current_id() == power->thread) {
        // From the PD sink on the service thread: the queue may be full of requests whose
        // senders wait for this very thread, so the update is handled from the loop.
        power->pd_update.voltage = voltage_mv;
        power->pd_update.current = current_ma;
        // Only one callback is pended at a time; reports that arrive before it runs just overwrite
        // the values.
        if (!power->pd_update.pending) {
            power->pd_update.pending = true;
            mirt_event_loop_pend_callback(power->event_loop, on_pd_update_pending, power);
        }
        return;
    }
    // From any other thread the update is queued without a lock, so the reporting thread does not
    // wait for the handling. It still blocks while the queue is full.
    PowerMessage message = {};
    message.type = PowerMessageTypeUsbPdUpdate;
    message.pd.voltage = voltage_mv;
    message.pd.current = current_ma;
    mirt_check(mirt_message_queue_put(power->message_queue, &message, MirtWaitForever) ==
               MirtStatusOk);
}

// Handles each request on the service thread, then unlocks the sender's lock if there is one. The
// out pointers are written before the unlock, while the sender is still waiting.
void power_handle_message(Power* power, const PowerMessage& m) {
    switch (m.type) {
        // No USB check is made here, because power_off has already refused while USB was
        // connected.
        case PowerMessageTypeOff:
            MIRT_LOG_I(POWER_TAG, "Entering shipping mode...");
            charger_ok(power, bq25798_set_power_switch(kBus, Bq25798PowerOff));
            break;
        case PowerMessageTypeReboot:
            switch (m.reboot_mode) {
                case PowerRebootHardware:
                    // A successful reset command is given 100 ms to take effect, and the crash is
                    // reached only if the device is still running. If the command fails, the error
                    // is logged and the request returns.
                    if (charger_ok(power, bq25798_set_power_switch(kBus, Bq25798PowerReset))) {
                        mirt_delay_ms(100);
                        mirt_crash("Should never happen");
                    }
                    MIRT_LOG_E(POWER_TAG, "Hardware reboot failed");
                    break;
                case PowerRebootNormal:
                    mirt_hal_power_reset_917(false);
                    mirt_hal_power_reset();
                case PowerRebootNormalU5:
                    mirt_hal_power_reset();
                case PowerRebootNormal917:
                    mirt_hal_power_reset_917(false);
                    break;
                case PowerRebootDfuU5:
                    mirt_hal_deinit_early();
                    mirt_hal_cortex_jump(MirtHalCortexJumpDFU);
                case PowerRebootDfu917:
                    mirt_hal_power_reset_917(true);
                    break;
                // Modes outside the enum stop here; power_reboot already checks the bound.
                default:
                    mirt_crash("Invalid parameter");
            }
            break;
        case PowerMessageTypeGetInfo:
            *m.info = power->info;
            break;
        case PowerMessageTypeIsUsbConnected:
            *m.out_bool = power->state.usb_connected;
            break;
        case PowerMessageTypeIsBatteryReady:
            *m.out_bool = power->state.battery_ready;
            break;
        case PowerMessageTypeChargeEnable:
            // Both the setting and the visible info change at once, so a reader sees the change
            // before the next tick.
            power->charger_enabled = m.enable;
            power->info.charge_enabled = m.enable;
            charger_ok(power, bq25798_set_charge_enabled(kBus, m.enable));
            break;
        case PowerMessageTypeSetChargeCurrent:
            power->charger_current_limit = (uint32_t)m.current;
            power->info.charge_ilim_battery = (uint32_t)m.current;
            charger_ok(power, bq25798_set_charge_current_limit(kBus, (uint32_t)m.current));
            break;
        case PowerMessageTypePdGetInfo:
            *m.pd_info = power->pd_info;
            break;
        case PowerMessageTypePdRequest:
            // Dropped silently when no battery is present or PD has not started. The sender is
            // still unlocked below.
            if (power->state.battery_ready && power->state.pd_initialized) {
                power_usb_pd_request_power(power->usb_pd, m.pd.voltage, 0);
            }
            break;
        case PowerMessageTypeUsbPdUpdate:
            power_handle_pd_update(power, m.pd.voltage, m.pd.current);
            break;
    }
    if (m.lock) mirt_api_lock_unlock(m.lock);
}

// The service thread's body. The thread id is stored first so power_on_usb_pd_update can recognise
// the service thread. The PD sink's queue is served by this same loop, which is why the sink's
// reports arrive on this thread. The pubsub is allocated before charger_start, which publishes,
// and the record is created only after start-up, so other threads cannot send requests to a
// half-built service.
int32_t power_srv_app(void*) {
    Power* power = mirt_new_zeroed<Power>();
    power->thread = mirt_thread_get_current_id();
    power->event_loop = mirt_event_loop_alloc();
    power->gpio_semaphore = mirt_semaphore_alloc(1, 0);
    power->message_queue = mirt_message_queue_alloc(kQueueLength, sizeof(PowerMessage));
    power->input_current_limit = kDefaultInputLimit;
    power->charger_current_limit = kDefaultChargeLimit;
    power->charger_enabled = true;
    power->battery_state = PowerBatteryStateNormal;
    power->info.charge_enabled = true;
    power->info.charge_ilim_usb = kDefaultInputLimit;
    power->info.charge_ilim_battery = kDefaultChargeLimit;
    mirt_event_loop_subscribe_message_queue(power->event_loop, power->message_queue,
                                            MirtEventLoopEventIn, on_message, power);
    MirtMessageQueue* pd_queue = nullptr;
    power->usb_pd = power_usb_pd_alloc(&pd_queue);
    mirt_event_loop_subscribe_message_queue(power->event_loop, pd_queue, MirtEventLoopEventIn,
                                            power_usb_pd_msg_handler, power->usb_pd);
    mirt_event_loop_tick_set(power->event_loop, kTickMs, on_tick, power);
    power->event_pubsub = mirt_pubsub_alloc();

    charger_start(power);

    if (mirt_hal_nvm_is_flag_set(MirtHalNvmFlagRebootIntoShippingMode)) {
        // The flag is reset before ship mode is entered or awaited, so the next start does not act
        // on it again.
        mirt_hal_nvm_reset_flag(MirtHalNvmFlagRebootIntoShippingMode);
        if (power->state.usb_connected) {
            MIRT_LOG_I(POWER_TAG, "Awaiting for USB to be disconnected to enter shipping mode...");
            power->shipping_mode_wait = true;
        } else {
            enter_ship_mode(power);
        }
    }

    mirt_record_create(RECORD_POWER, power);
    // Registration runs on its own thread, so this thread reaches its loop even while the command
    // registry is not there yet.
    MirtThread* cli = mirt_thread_alloc_ex("PowerCliReg", 1024, register_cli, power);
    mirt_thread_set_state_callback(cli, on_registration_thread_state);
    mirt_thread_start(cli);
    MIRT_LOG_I(POWER_TAG, "Running event loop");
    mirt_event_loop_run(power->event_loop);
    // Reaching this line means the loop stopped, which the service treats as fatal.
    mirt_crash("PowerSrv loop ended");
}
