/*
 * Turns board-control requests into co-processor inputs, reset and boot-line changes, and link
 * faults, and contributes the "coprocessor", "faults" and "link" sections of GET /status. Each
 * handler checks its JSON members first and answers 400 before touching anything. Input routes
 * answer 409 when the co-processor model reports it is not running. The name tables map request
 * strings to indexes, and those indexes are passed on unchanged as enum values, switch positions
 * or channel bit numbers, so table order is part of the protocol. Handlers that sleep block the
 * board-control thread for that time.
 */
#include "board_control/coprocessor_routes.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "board/serial_link.h"
#include "board_control/board_control.h"
#include "coprocessor/coprocessor.h"

namespace {

// Upper bounds keep a single request from blocking the board-control thread for long: a click
// holds at most 10 s, and an encoder request sends at most 100 steps.
constexpr long kMaxHoldMs = 10000;
constexpr long kMaxSteps = 100;

// The index of a name is cast straight to CoprocessorButton, so the order here has to follow that
// enum's values.
const char* const kButtons[] = {"ok", "back", "start"};
// A position's index is what coprocessor_switch receives, and the status reply maps the reported
// index back through this table.
const char* const kPositions[] = {"vesk", "status", "off", "apps", "settings"};
// The index of a channel is its bit number in drop_ready, device_ready and announced, so "input"
// is bit 0 and "debug" is bit 9.
const char* const kChannels[] = {"input", "wifi",          "wifi_data",  "status_lights", "cli",
                                 "ble",   "crypto_backup", "tls_crypto", "matter",        "debug"};

// Linear search with exact, case-sensitive matching; -1 tells callers the name is unknown.
template <size_t N>
int index_of(const char* const (&names)[N], const std::string& name) {
    for (size_t i = 0; i < N; i++) {
        if (name == names[i]) return (int)i;
    }
    return -1;
}

void sleep_ms(long ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

BoardControlReply not_running() {
    return board_control_error(409, "the co-processor is not running");
}

// {"button": "ok"} is a click: press, hold for 50 ms, release. "press" and "release" act at once
// and ignore hold_ms, although hold_ms is still range-checked.
BoardControlReply button(const JsonMembers& body) {
    std::string name;
    std::string action = "click";
    long hold_ms = 50;
    if (!json_get_string(body, "button", &name) || index_of(kButtons, name) < 0) {
        return board_control_error(400, "button must be ok, back or start");
    }
    json_get_string(body, "action", &action);
    json_get_int(body, "hold_ms", &hold_ms);
    if (hold_ms < 0 || hold_ms > kMaxHoldMs) {
        return board_control_error(400, "hold_ms must be 0 to 10000");
    }
    const auto b = static_cast<CoprocessorButton>(index_of(kButtons, name));
    if (action == "press") return coprocessor_button(b, true) ? board_control_ok() : not_running();
    if (action == "release")
        return coprocessor_button(b, false) ? board_control_ok() : not_running();
    if (action != "click")
        return board_control_error(400, "action must be press, release or click");
    // A click sleeps between the two edges, so the firmware sees the key held for hold_ms. If the
    // press fails, nothing is released.
    if (!coprocessor_button(b, true)) return not_running();
    sleep_ms(hold_ms);
    return coprocessor_button(b, false) ? board_control_ok() : not_running();
}

BoardControlReply encoder(const JsonMembers& body) {
    long steps = 0;
    if (!json_get_int(body, "steps", &steps) || steps == 0 || steps < -kMaxSteps ||
        steps > kMaxSteps) {
        return board_control_error(400, "steps must be -100 to 100 and not 0");
    }
    // Sends |steps| single detents, each +1 or -1. For example, steps -3 gives three calls with
    // -1. The first failure stops the loop, and steps already sent stay delivered.
    for (long i = 0; i < (steps > 0 ? steps : -steps); i++) {
        if (!coprocessor_encoder(steps > 0 ? 1 : -1)) return not_running();
    }
    return board_control_ok();
}

BoardControlReply switch_position(const JsonMembers& body) {
    std::string name;
    // An absent, non-string or unknown position all give -1 and the same 400.
    const int position = json_get_string(body, "position", &name) ? index_of(kPositions, name) : -1;
    if (position < 0) {
        return board_control_error(400, "position must be vesk, status, off, apps or settings");
    }
    return coprocessor_switch((uint8_t)position) ? board_control_ok() : not_running();
}

// Works whether or not the co-processor model is running, so it always answers ok.
BoardControlReply reset(const JsonMembers& body) {
    bool to_bootloader = false;
    json_get_bool(body, "bootloader", &to_bootloader);
    // For a bootloader reset, boot-select is driven before reset is asserted and kept driven for
    // 150 ms after reset is released, so it is already set when the co-processor leaves reset.
    if (to_bootloader) serial_link_drive_boot_select(true);
    serial_link_hold_reset(true);
    sleep_ms(20);
    serial_link_hold_reset(false);
    if (to_bootloader) {
        sleep_ms(150);
        serial_link_drive_boot_select(false);
    }
    return board_control_ok();
}

BoardControlReply hold(const JsonMembers& body) {
    bool hold = false;
    if (!json_get_bool(body, "hold", &hold))
        return board_control_error(400, "hold must be a boolean");
    // Unlike reset, this leaves the line where it is put until another request changes it; the
    // "reset_held" status shows the line's level.
    serial_link_hold_reset(hold);
    return board_control_ok();
}

BoardControlReply request_sync(const JsonMembers&) {
    coprocessor_request_sync();
    return board_control_ok();
}

// "enabled" defaults to true, so {"fault": "hold_cts"} turns the fault on.
BoardControlReply fault(const JsonMembers& body) {
    std::string name;
    if (!json_get_string(body, "fault", &name)) return board_control_error(400, "fault is missing");
    bool enabled = true;
    json_get_bool(body, "enabled", &enabled);
    // The two corrupt faults are one-shot: each damages the next frame in its direction and
    // ignores "enabled".
    if (name == "corrupt_to_device" || name == "corrupt_to_coprocessor") {
        coprocessor_corrupt_next_frame(name == "corrupt_to_device");
        return board_control_ok();
    }
    // Read-modify-write, so changing one fault keeps the others as they were.
    CoprocessorFaults faults = coprocessor_get_faults();
    if (name == "hold_cts") {
        faults.hold_cts = enabled;
    } else if (name == "ignore_sync") {
        faults.ignore_sync = enabled;
    } else if (name == "drop_ready") {
        std::string channel;
        const int id =
            json_get_string(body, "channel", &channel) ? index_of(kChannels, channel) : -1;
        if (id < 0)
            return board_control_error(400, "channel must name a channel (input ... debug)");
        if (enabled) {
            // Example: "wifi" is index 1, so enabling sets 0x0002 and disabling clears only that
            // bit.
            faults.drop_ready |= (uint16_t)(1u << id);
        } else {
            faults.drop_ready &= (uint16_t) ~(1u << id);
        }
    } else {
        return board_control_error(400, "unknown fault " + name);
    }
    coprocessor_set_faults(faults);
    return board_control_ok();
}

// Bits above the last channel are ignored. Example: 0x0005 gives ["input", "wifi_data"].
std::string channel_list(uint16_t bits) {
    std::string text = "[";
    for (size_t i = 0; i < sizeof(kChannels) / sizeof(kChannels[0]); i++) {
        if (!((bits >> i) & 1)) continue;
        if (text.size() > 1) text += ", ";
        text += json_quote(kChannels[i]);
    }
    return text + "]";
}

BoardControlReply status(const JsonMembers&) {
    // Returns every registered section, including those added by other route modules, not only the
    // co-processor's.
    return {200, board_control_status_json()};
}

std::string coprocessor_status_json() {
    const CoprocessorStatus s = coprocessor_get_status();
    std::string lights;
    // Each status-light byte becomes two lowercase hex digits. For example, bytes 0x0a, 0xff give
    // "0aff".
    for (uint8_t b : s.status_lights) {
        char hex[3];
        snprintf(hex, sizeof(hex), "%02x", b);
        lights += hex;
    }
    // A negative switch position is reported as null instead of indexing the table.
    JsonMembers co = {
        {"state", json_quote(coprocessor_state_name(s.state))},
        {"in_sync", s.in_sync ? "true" : "false"},
        {"boots", std::to_string(s.boots)},
        {"syncs", std::to_string(s.syncs)},
        {"bad_frames", std::to_string(s.bad_frames)},
        {"device_ready", channel_list(s.device_ready)},
        {"announced", channel_list(s.announced)},
        {"switch", s.switch_position < 0 ? "null" : json_quote(kPositions[s.switch_position])},
        {"status_lights", json_quote(lights)},
        {"cli_session", s.cli_session ? "true" : "false"},
        {"reset_held", serial_link_reset_is_low() ? "true" : "false"},
    };
    return json_write_members(co);
}

std::string faults_status_json() {
    const CoprocessorFaults f = coprocessor_get_faults();
    JsonMembers faults = {
        {"hold_cts", f.hold_cts ? "true" : "false"},
        {"ignore_sync", f.ignore_sync ? "true" : "false"},
        {"drop_ready", channel_list(f.drop_ready)},
    };
    return json_write_members(faults);
}

std::string link_status_json() {
    // Each end's stats count the bytes it sent, so bytes sent by the co-processor end are the
    // bytes to the device. Overruns count at the receiving end: the processor end's overruns are
    // reported as lost at the device, and the co-processor end's as lost at the co-processor.
    const SerialLinkStats to_device = serial_link_get_stats(SerialLinkEnd::Coprocessor);
    const SerialLinkStats to_coprocessor = serial_link_get_stats(SerialLinkEnd::Processor);
    JsonMembers link = {
        {"bytes_to_device", std::to_string(to_device.bytes_sent)},
        {"bytes_to_coprocessor", std::to_string(to_coprocessor.bytes_sent)},
        {"lost_at_device", std::to_string(to_coprocessor.overruns)},
        {"lost_at_coprocessor", std::to_string(to_device.overruns)},
    };
    return json_write_members(link);
}

}  // namespace

void coprocessor_routes_add() {
    // Every module's status sections are served through this one route. The sections below add to
    // it.
    board_control_add_route("GET", "/status", status);
    board_control_add_status("coprocessor", coprocessor_status_json);
    board_control_add_status("faults", faults_status_json);
    board_control_add_status("link", link_status_json);
    board_control_add_route("POST", "/input/button", button);
    board_control_add_route("POST", "/input/encoder", encoder);
    board_control_add_route("POST", "/input/switch", switch_position);
    board_control_add_route("POST", "/coprocessor/reset", reset);
    board_control_add_route("POST", "/coprocessor/hold", hold);
    board_control_add_route("POST", "/coprocessor/sync", request_sync);
    board_control_add_route("POST", "/link/fault", fault);
}
