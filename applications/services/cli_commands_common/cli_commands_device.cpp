// Device commands: device_info, sysctl, date.
#include <cstdio>

#include "applications/services/cli_commands_common/cli_commands.h"
#include "applications/services/cli_intercom/cli_intercom.h"
#include "applications/services/device_name/device_name.h"
#include "applications/services/storage/storage.h"
#include "datetime/datetime.h"
#include "mirt/core/record.h"
#include "mirt/core/stdio.h"
#include "mirt/core/thread.h"
#include "mirt_hal/nvm.h"
#include "mirt_hal/rtc.h"
#include "mirt_hal/version.h"

namespace {

// Callback for mirt_hal_info_get. It ignores the bool and context arguments and prints each
// key/value pair as one aligned line.
void print_info(const char* key, const char* value, bool, void*) {
    mirt_printf("%-30s: %s\r\n", key, value);
}

void print_sysctl_usage(bool debug) {
    mirt_puts("Usage:\r");
    mirt_puts("sysctl <cmd>\r");
    mirt_puts("Cmd list:\r");
    mirt_puts("\tdebug - enables or disables debug mode\r");
    // The backup lock is listed only while the Debug flag is set, which matches the dispatch in
    // cli_command_sysctl.
    if (debug) mirt_puts("\tstorage_bkp_unlock - locks or unlocks backup storage\r");
}

void sysctl_debug(MirtString* value) {
    if (mirt_string_equal_str(value, "1")) {
        mirt_hal_nvm_set_flag(MirtHalNvmFlagDebug);
        mirt_printf("Debug enabled.");
    } else if (mirt_string_equal_str(value, "0")) {
        mirt_hal_nvm_reset_flag(MirtHalNvmFlagDebug);
        mirt_printf("Debug disabled.");
    } else {
        // Any other value, including a missing one, prints the usage and leaves the flag as it
        // was.
        cli_print_usage("sysctl debug", "<1|0>", mirt_string_get_cstr(value));
    }
    // Runs on every branch, so the debug-only commands are matched to the flag again even when the
    // value was rejected.
    cli_command_update_debug_mode();
}

// The backup volume is read-only after its start-up check; this makes it writable or read-only.
void sysctl_storage_bkp_unlock(MirtString* value) {
    // Only "1" and "0" are accepted; anything else returns before the storage record is opened.
    const bool unlock = mirt_string_equal_str(value, "1");
    if (!unlock && !mirt_string_equal_str(value, "0")) {
        cli_print_usage("sysctl storage_bkp_unlock", "<1|0>", mirt_string_get_cstr(value));
        return;
    }
    Storage* storage = static_cast<Storage*>(mirt_record_open(RECORD_STORAGE));
    // Read-only is the inverse of the argument: "1" makes the volume writable, and "0" makes it
    // read-only again.
    storage_backup_set_readonly(storage, !unlock);
    mirt_record_close(RECORD_STORAGE);
    mirt_printf(unlock ? "Backup storage unlocked." : "Backup storage locked.");
}

void print_datetime(const char* prefix, const DateTime& dt) {
    // The year is zero-padded to four digits and the other fields to two, the weekday is a plain
    // number, and no line end follows.
    mirt_printf("%s%.4d-%.2d-%.2d %.2d:%.2d:%.2d %d", prefix, dt.year, dt.month, dt.day, dt.hour,
                dt.minute, dt.second, dt.weekday);
}

}  // namespace

void cli_command_device_info(PipeSide* pipe, MirtString*, void*) {
    // The record is held only long enough to copy the name, and it is closed before anything is
    // printed.
    DeviceName* names = static_cast<DeviceName*>(mirt_record_open(RECORD_DEVICE_NAME));
    MirtString* name = mirt_string_alloc();
    device_name_get(names, name);
    mirt_record_close(RECORD_DEVICE_NAME);
    mirt_printf("%-30s: %s\r\n", "name", mirt_string_get_cstr(name));
    mirt_string_free(name);
    mirt_hal_info_get(print_info, '_', nullptr);
    // The co-processor's answer goes straight into the pipe: flush ours first to keep the order.
    mirt_thread_stdout_flush();
    const bool ok = cli_intercom_device_info(pipe);
    // Printed after the co-processor's lines, whether the run succeeded or not.
    mirt_printf("%-30s: %s\r\n", "sl_intercom_status", ok ? "ok" : "error");
}

void cli_command_sysctl(PipeSide*, MirtString* args, void*) {
    MirtString* command = mirt_string_alloc();
    MirtString* value = mirt_string_alloc();
    // Read once before dispatch. Without the flag, storage_bkp_unlock falls through to the general
    // usage text.
    const bool debug = mirt_hal_nvm_is_flag_set(MirtHalNvmFlagDebug);
    // A missing word leaves the string empty. An empty command matches nothing, and an empty value
    // is rejected by sysctl_debug.
    args_read_string_and_trim(args, command);
    args_read_string_and_trim(args, value);
    if (mirt_string_equal_str(command, "debug")) {
        sysctl_debug(value);
    } else if (debug && mirt_string_equal_str(command, "storage_bkp_unlock")) {
        sysctl_storage_bkp_unlock(value);
    } else {
        print_sysctl_usage(debug);
    }
    mirt_string_free(value);
    mirt_string_free(command);
}

void cli_command_date(PipeSide*, MirtString* args, void*) {
    DateTime dt = {};
    // No argument: read the clock and print it.
    if (mirt_string_empty(args)) {
        mirt_hal_rtc_get_datetime(&dt);
        print_datetime("", dt);
        return;
    }
    unsigned short year, month, day, hour, minute, second, weekday;
    // All seven fields must be present. "2024-01-01 10:00" fills only 5, so it is refused and that
    // count is shown.
    const int fields = sscanf(mirt_string_get_cstr(args), "%hu-%hu-%hu %hu:%hu:%hu %hu", &year,
                              &month, &day, &hour, &minute, &second, &weekday);
    if (fields < 7) {
        mirt_printf("Invalid datetime format, use `%s`. sscanf %d %s", "%Y-%m-%d %H:%M:%S %u",
                    fields, mirt_string_get_cstr(args));
        return;
    }
    dt.year = year;
    dt.month = (uint8_t)month;
    dt.day = (uint8_t)day;
    dt.hour = (uint8_t)hour;
    dt.minute = (uint8_t)minute;
    dt.second = (uint8_t)second;
    dt.weekday = (uint8_t)weekday;
    // Checks the full values, because the casts above keep only the low byte: a month of 257 would
    // otherwise become 1 and pass validation.
    const bool fits =
        month < 256 && day < 256 && hour < 256 && minute < 256 && second < 256 && weekday < 256;
    if (!fits || !datetime_validate_datetime(&dt)) {
        mirt_printf("Invalid datetime data");
        return;
    }
    mirt_hal_rtc_set_datetime(&dt);
    // Read back so the reply shows what the clock actually holds. The tests show an input of
    // 2024-02-30 coming back as 2024-03-01.
    mirt_hal_rtc_get_datetime(&dt);
    print_datetime("New datetime is: ", dt);
}
