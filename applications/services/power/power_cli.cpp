// The "power" command.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "cli/cli.h"
#include "mirt/core/kernel.h"
#include "mirt/core/stdio.h"
#include "power_i.h"

namespace {

void print_usage() {
    mirt_puts("Usage:\r");
    mirt_puts("power <cmd> <args>\r");
    mirt_puts("Cmd list:\r");
    mirt_puts("\tinfo\t - power information\r");
    mirt_puts("\toff\t - shutdown power\r");
    mirt_puts("\treboot\t - reboot\r");
    mirt_puts("\tboot\t - reboot to DFU bootloader\r");
    mirt_puts("\tch\t - charge on/off\r");
    mirt_puts("\tch_current\t - charge current limit\r");
    mirt_puts("\tpd_info\t - USB PD info\r");
    mirt_puts("\tpd_set\t - Request USB PD profile\r");
}

// One property: its key parts joined with dots, then the value.
void property(const char* a, const char* b, const char* c, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
// The 64-byte buffers cut both the key and the value to 63 characters. A null part is left out
// together with its dot, so ("BAT", "level", nullptr) gives "BAT.level".
void property(const char* a, const char* b, const char* c, const char* format, ...) {
    char key[64];
    snprintf(key, sizeof key, "%s%s%s%s%s", a, b ? "." : "", b ? b : "", c ? "." : "", c ? c : "");
    char value[64];
    va_list args;
    va_start(args, format);
    vsnprintf(value, sizeof value, format, args);
    va_end(args);
    mirt_printf("%-30s: %s\r\n", key, value);
}

// Takes one snapshot of the service's info, which its one-second tick refreshes. Prints each field
// as a property, then the raw charger status and fault bytes, then each fault bit decoded.
void print_info(Power* power) {
    PowerInfo info;
    power_get_info(power, &info);
    property("state", nullptr, nullptr, "%s",
             info.is_charging       ? "charging"
             : info.is_full_charged ? "charged"
                                    : "discharging");
    property("BAT", "level", nullptr, "%u%%", info.charge);
    property("BAT", "voltage", nullptr, "%u mV", (unsigned)info.voltage_battery);
    property("BAT", "current", nullptr, "%d mA", (int)info.current_battery);
    property("BAT", "NTC", nullptr, "%.1f%%", info.temperature_battery);
    property("USB", "voltage", nullptr, "%u mV", (unsigned)info.voltage_usb);
    property("USB", "current", nullptr, "%u mA", (unsigned)info.current_usb);
    property("USB", "current_limit", nullptr, "%u mA", (unsigned)info.charge_ilim_usb);
    property("charger", "enabled", nullptr, "%u", info.charge_enabled ? 1u : 0u);
    property("charger", "current_limit", nullptr, "%u mA", (unsigned)info.charge_ilim_battery);
    property("charger", "temperature", nullptr, "%.1fC", info.temperature_charger);
    const uint8_t* s = info.debug.status;
    property("charger", "status_raw", nullptr, "%02X, %02X, %02X, %02X, %02X", s[0], s[1], s[2],
             s[3], s[4]);
    const uint8_t* f = info.debug.fault;
    property("charger", "fault_raw", nullptr, "%02X, %02X", f[0], f[1]);
    // Entry i names bit 7 - i of the first fault byte, so the first name belongs to its most
    // significant bit.
    static const char* const kFault0[8] = {"IBAT_REG", "VBUS_OVP", "VBAT_OVP", "IBUS_OCP",
                                           "IBAT_OCP", "CONV_OCP", "VAC2_OVP", "VAC1_OVP"};
    for (int i = 0; i < 8; i++) {
        property("charger", "fault", kFault0[i], "%u", (f[0] >> (7 - i)) & 1u);
    }
    // Only the bits listed here are printed from the second fault byte; bits 3, 1 and 0 have no
    // entry.
    static const struct {
        const char* name;
        int bit;
    } kFault1[] = {
        {"VSYS_SHORT", 7}, {"VSYS_OVP", 6}, {"OTG_OVP", 5}, {"OTG_UVP", 4}, {"THERM_SHUT", 2}};
    for (const auto& item : kFault1) {
        property("charger", "fault", item.name, "%u", (f[1] >> item.bit) & 1u);
    }
}

// Prints the copy the service keeps, which changes only when the sink reports through
// power_handle_pd_update.
void print_pd_info(Power* power) {
    PowerPdInfo pd;
    power_get_pd_info(power, &pd);
    property("PD", "cc_line", nullptr, "%u", pd.cc_line);
    property("PD", "passive_current_limit", nullptr, "%u", (unsigned)pd.passive_mode_current);
    property("PD", "voltage", nullptr, "%u", (unsigned)pd.voltage_set);
    property("PD", "current", nullptr, "%u", (unsigned)pd.current_max);
    property("PD", "mode_id", nullptr, "%u", pd.cap_id);
    property("PD", "capabilities_number", nullptr, "%u", pd.cap_number);
    // The loop is bounded by both the reported count and the array size, so a count above 7 prints
    // only seven entries. Each key carries the PDO id, not the loop index.
    for (uint8_t i = 0; i < pd.cap_number && i < POWER_PD_CAPS_MAX; i++) {
        const PowerPdCap& c = pd.cap[i];
        char key[16];
        snprintf(key, sizeof key, "cap_%u", c.pdo_id);
        if (c.is_fixed) {
            property("PD", key, nullptr, "FIX %u mV %u mA", (unsigned)c.voltage_max,
                     (unsigned)c.current_max);
        } else {
            property("PD", key, nullptr, "PPS %u-%u mV %u mA", (unsigned)c.voltage_min,
                     (unsigned)c.voltage_max, (unsigned)c.current_max);
        }
    }
}

// power_off refuses while USB powers the device, so this retries once a second until the cable is
// removed. An ETX character (Ctrl-C) or a broken pipe gives up.
void power_off_loop(PipeSide* pipe, Power* power) {
    mirt_puts("Disconnect USB for shutdown\r");
    while (!power_off(power)) {
        if (cli_is_pipe_broken_or_is_etx_next_char(pipe)) return;
        mirt_delay_ms(1000);
    }
}

// A whole number in [min, max] as the only remaining word.
bool read_number(MirtString* args, int32_t min, int32_t max, int32_t* value) {
    // Any word after the number makes it fail, so "ch 1 x" is rejected, as is a value outside
    // [min, max].
    return args_read_int_and_trim(args, value) && mirt_string_empty(args) && *value >= min &&
           *value <= max;
}

}  // namespace

// Dispatches on the first word. The rest of the text is copied to arg before any parsing trims
// args, so a usage message can echo what was typed; text longer than 63 characters is cut.
void power_cli_command(PipeSide* pipe, MirtString* args, void* context) {
    auto* power = static_cast<Power*>(context);
    MirtString* cmd = mirt_string_alloc();
    MirtString* word = mirt_string_alloc();
    args_read_string_and_trim(args, cmd);
    char arg[64];
    snprintf(arg, sizeof arg, "%s", mirt_string_get_cstr(args));
    int32_t value = 0;
    if (mirt_string_equal_str(cmd, "info")) {
        print_info(power);
    } else if (mirt_string_equal_str(cmd, "off")) {
        power_off_loop(pipe, power);
    } else if (mirt_string_equal_str(cmd, "reboot")) {
        args_read_string_and_trim(args, word);
        // An empty word means a normal reboot, so "power reboot" alone acts like "power reboot
        // sw".
        if (mirt_string_empty(word) || mirt_string_equal_str(word, "sw")) {
            power_reboot(power, PowerRebootNormal);
        } else if (mirt_string_equal_str(word, "hw")) {
            power_reboot(power, PowerRebootHardware);
        } else if (mirt_string_equal_str(word, "u5")) {
            power_reboot(power, PowerRebootNormalU5);
        } else if (mirt_string_equal_str(word, "917")) {
            power_reboot(power, PowerRebootNormal917);
        } else {
            cli_print_usage("power reboot", "<sw|hw|u5|917>", mirt_string_get_cstr(word));
        }
    } else if (mirt_string_equal_str(cmd, "boot")) {
        args_read_string_and_trim(args, word);
        // Unlike reboot, boot has no default: without a word it prints usage.
        if (mirt_string_equal_str(word, "u5")) {
            power_reboot(power, PowerRebootDfuU5);
        } else if (mirt_string_equal_str(word, "917")) {
            power_reboot(power, PowerRebootDfu917);
        } else {
            cli_print_usage("power boot", "<u5|917>", mirt_string_get_cstr(word));
        }
    } else if (mirt_string_equal_str(cmd, "ch")) {
        if (read_number(args, 0, 1, &value)) {
            power_charge_enable(power, value == 1);
        } else {
            cli_print_usage("power ch", "<1|0>", arg);
        }
    } else if (mirt_string_equal_str(cmd, "ch_current")) {
        // This range matches the 1500 mA bound that power_set_charge_current checks, so a typed
        // value never trips that check.
        if (read_number(args, 1, 1500, &value)) {
            power_set_charge_current(power, (uint32_t)value);
        } else {
            cli_print_usage("power ch_current", "<ma>", arg);
        }
    } else if (mirt_string_equal_str(cmd, "pd_info")) {
        print_pd_info(power);
    } else if (mirt_string_equal_str(cmd, "pd_set")) {
        // The service may drop the request when no battery is present or PD has not started.
        // Nothing is printed in either case.
        if (read_number(args, 1, 20000, &value)) {
            power_set_pd_mode(power, (uint32_t)value);
        } else {
            cli_print_usage("power pd_set", "<mv>", arg);
        }
    } else {
        print_usage();
    }
    mirt_string_free(word);
    mirt_string_free(cmd);
}
