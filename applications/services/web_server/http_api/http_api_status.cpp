/*
 * Builds the JSON reply for the status route: the whole document with one member per entry of
 * STATUS_HANDLERS, in table order, or the object of a single section whose name equals the
 * sub-path. Each section function appends one complete JSON object to a shared string, and the
 * request handler wraps, sends and frees that string. A sub-path that matches no section is
 * reported back as unhandled and nothing is sent.
 */
#include "applications/services/web_server/http_api/http_api_status.h"

#include <cstring>

#include "applications/services/power/power.h"
#include "applications/services/web_server/http_reply.h"
#include "mirt/core/base.h"
#include "mirt/core/kernel.h"
#include "mirt/core/record.h"
#include "mirt_hal/version.h"

namespace {

// Appends the section's JSON object to `out`; false when it cannot be produced.
typedef bool (*StatusSectionFn)(MirtString* out);

// The name serves twice: as the member key in the full document and as the sub-path that selects
// this section alone.
typedef struct {
    const char* name;
    StatusSectionFn append;
} StatusSection;

// Always succeeds; every field is appended straight into `out`, and the closing brace comes with
// the uptime.
bool status_system(MirtString* out) {
    const Version* version = mirt_hal_version_get_firmware_version();
    mirt_string_cat_printf(out, "{\"version\":\"%s\",", version_get_version(version));
    mirt_string_cat_printf(out, "\"branch\":\"%s\",\"build_date\":\"%s\",",
                           version_get_gitbranch(version), version_get_builddate(version));
    mirt_string_cat_printf(out, "\"commit_hash\":\"%s%s\",", version_get_githash(version),
                           version_get_dirty_flag(version) ? "-dirty" : "");
    MirtString* uptime = mirt_string_alloc();
    // Seconds are ticks divided by the tick frequency, truncated; the uptime string is built
    // separately and freed once it has been copied in.
    http_api_status_format_uptime(mirt_get_tick() / mirt_kernel_get_tick_frequency(), uptime);
    mirt_string_cat_printf(out, "\"uptime\":\"%s\"}", mirt_string_get_cstr(uptime));
    mirt_string_free(uptime);
    return true;
}

// The charger reports a finished charge as done, not as charging: a full battery on USB reads
// "charged" (as the power command shows it), not "discharging".
const char* charge_state(const PowerInfo* info) {
    // Fullness is checked before the charging flag, so a full battery that still reports charging
    // reads "charged".
    if (info->is_full_charged) return "charged";
    return info->is_charging ? "charging" : "discharging";
}

bool status_power(MirtString* out) {
    PowerInfo info;
    // The power record is held only for the read and is closed before any formatting.
    auto* power = static_cast<Power*>(mirt_record_open(RECORD_POWER));
    power_get_info(power, &info);
    mirt_record_close(RECORD_POWER);
    mirt_string_cat_printf(out, "{\"%s\":\"%s\",", "state", charge_state(&info));
    mirt_string_cat_printf(out, "\"%s\":%u,", "battery_charge", (unsigned)info.charge);
    // Negative voltages are clamped to 0 so the unsigned format cannot wrap them; the current
    // keeps its sign.
    mirt_string_cat_printf(out, "\"%s\":%lu,", "battery_voltage",
                           (unsigned long)(info.voltage_battery > 0 ? info.voltage_battery : 0));
    mirt_string_cat_printf(out, "\"%s\":%ld,", "battery_current", (long)info.current_battery);
    mirt_string_cat_printf(out, "\"%s\":%lu}", "usb_voltage",
                           (unsigned long)(info.voltage_usb > 0 ? info.voltage_usb : 0));
    return true;
}

// The Bluetooth service does not report here yet: the section says so.
bool status_ble(MirtString* out) {
    mirt_string_cat_printf(out, "{\"%s\":\"%s\"}", "state", "not implemented");
    return true;
}

// Entry order sets member order in the full document; adding an entry here adds it to both the
// full document and the sub-path routes.
const StatusSection STATUS_HANDLERS[] = {
    {"system", status_system},
    {"power", status_power},
    {"ble", status_ble},
};

void reply_status(HttpConn* conn, const MirtString* body) {
    http_reply(conn, 200, HTTP_API_HEADERS, "%s\n", mirt_string_get_cstr(body));
}

}  // namespace

// Days are not wrapped and %02lu only pads, so 100 days prints "100d". Example: 90061 s gives
// 90061/86400=1, 90061/3600%24=1, 90061/60%60=1, 90061%60=1, so "01d 01h 01m 01s".
void http_api_status_format_uptime(uint32_t seconds, MirtString* out) {
    mirt_string_printf(out, "%02lud %02luh %02lum %02lus", (unsigned long)(seconds / 86400),
                       (unsigned long)(seconds / 3600 % 24), (unsigned long)(seconds / 60 % 60),
                       (unsigned long)(seconds % 60));
}

bool http_api_status_on_request(MirtString* sub_path, HttpConn* conn, HttpMessage* msg,
                                void* context) {
    (void)msg;
    (void)context;
    MirtString* body = mirt_string_alloc();
    bool handled = false;
    bool produced = true;
    if (mirt_string_empty(sub_path)) {
        mirt_string_cat_str(body, "{");
        // A comma goes before every member except the first; the loop stops at the first section
        // that returns false, and the partial body is then discarded for a 500.
        for (size_t i = 0; i < MIRT_ARRAY_SIZE(STATUS_HANDLERS) && produced; i++) {
            mirt_string_cat_printf(body, "%s\"%s\":", i > 0 ? "," : "", STATUS_HANDLERS[i].name);
            produced = STATUS_HANDLERS[i].append(body);
        }
        mirt_string_cat_str(body, "}");
        handled = true;
    } else {
        // Names must match exactly; with no match `handled` stays false and the body is freed
        // unsent.
        for (const StatusSection& section : STATUS_HANDLERS) {
            if (mirt_string_equal_str(sub_path, section.name)) {
                produced = section.append(body);
                handled = true;
                break;
            }
        }
    }
    if (handled) {
        if (produced) {
            reply_status(conn, body);
        } else {
            http_api_reply_error(conn, 500, "Failed to get status");
        }
    }
    mirt_string_free(body);
    return handled;
}
