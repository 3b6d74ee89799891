/*
 * Models the board's supply side: a BQ25798 charger on the I2C bus and a USB-PD source as the UCPD
 * port's partner, both created on first use and shared by the routes and status sections. Routes
 * set battery, USB plug and PD source behaviour. Each checks all its inputs before changing any
 * model, so a 400 leaves the models untouched. Charger events are wired to board power: ship mode
 * cuts it, a wake restores it, and a system power reset cycles it. The plug state is kept here
 * only for the "usb" status section.
 */
#include "board_control/power_supply_routes.h"

#include <cstdio>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/board_power.h"
#include "board/bq25798_model.h"
#include "board/i2c_bus.h"
#include "board/pd_source.h"
#include "board/ucpd_port.h"
#include "board_control/board_control.h"

namespace {

// Created on first call and never deleted. The I2C bus keeps its address from
// power_supply_routes_add on, and the routes and hooks all reach the same instance.
Bq25798Model& charger() {
    static auto* model = new Bq25798Model();  // lives as long as the board
    return *model;
}

// Same lifetime as the charger; the UCPD port holds this source as its partner.
PdSource& source() {
    static auto* model = new PdSource();
    return *model;
}

// Starts true to match the attached source and VBUS set in power_supply_routes_add. Only the
// status section reads it.
bool g_plugged = true;

// Request names for the charge states; "auto" presumably hands the state back to the charger
// model.
const struct {
    const char* name;
    Bq25798ModelChargeState state;
} kStates[] = {
    {"auto", Bq25798ModelChargeState::Auto},
    {"not_charging", Bq25798ModelChargeState::NotCharging},
    {"trickle", Bq25798ModelChargeState::Trickle},
    {"pre_charge", Bq25798ModelChargeState::PreCharge},
    {"fast", Bq25798ModelChargeState::Fast},
    {"taper", Bq25798ModelChargeState::Taper},
    {"top_off", Bq25798ModelChargeState::TopOff},
    {"done", Bq25798ModelChargeState::Done},
};

BoardControlReply battery(const JsonMembers& body) {
    // -1 marks "not given", since every accepted range starts at 0.
    long level = -1, noise = -1, load = -1;
    bool present = true;
    std::string state;
    const bool has_level = json_get_int(body, "level", &level);
    if (has_level && (level < 0 || level > 100)) {
        return board_control_error(400, "level must be 0 to 100");
    }
    if (json_get_int(body, "noise_mv", &noise) && (noise < 0 || noise > 200)) {
        return board_control_error(400, "noise_mv must be 0 to 200");
    }
    if (json_get_int(body, "load_ma", &load) && (load < 0 || load > 3000)) {
        return board_control_error(400, "load_ma must be 0 to 3000");
    }
    const Bq25798ModelChargeState* chosen = nullptr;
    if (json_get_string(body, "state", &state)) {
        for (const auto& s : kStates) {
            if (state == s.name) chosen = &s.state;
        }
        if (!chosen) {
            return board_control_error(400,
                                       "state must be auto, not_charging, trickle, pre_charge, "
                                       "fast, taper, top_off or done");
        }
    }
    const bool has_present = json_get_bool(body, "present", &present);
    // A missing level keeps the charger's current level. A missing "present" counts as true, so a
    // level alone also marks the battery present.
    if (has_level || has_present) {
        charger().set_battery(has_level ? static_cast<double>(level) : charger().level(),
                              has_present ? present : true);
    }
    if (chosen) charger().set_charge_state(*chosen);
    // Negative still means absent here, because out-of-range values have already been answered
    // with 400.
    if (noise >= 0) charger().set_adc_noise(static_cast<uint32_t>(noise));
    if (load >= 0) charger().set_load(static_cast<uint32_t>(load));
    return board_control_ok();
}

BoardControlReply usb(const JsonMembers& body) {
    bool plugged = false;
    if (!json_get_bool(body, "plugged", &plugged)) {
        return board_control_error(400, "plugged must be true or false");
    }
    // Plugging and unplugging move the flag, the charger's VBUS and the PD source's attachment
    // together.
    g_plugged = plugged;
    charger().set_vbus(plugged);
    source().set_attached(plugged);
    // While the device is off (ship mode, a power loss) the charger model starts afresh with
    // each power state, so plugging USB in is what wakes the device.
    if (plugged && !board_powered()) {
        BoardControlReply reply = board_control_ok();
        reply.then = [] { board_power_on(); };
        return reply;
    }
    return board_control_ok();
}

// The elements of a JSON array of objects as texts (strings and nesting respected).
bool split_array(const std::string& text, std::vector<std::string>* items) {
    size_t i = text.find_first_not_of(" \t\r\n");
    if (i == std::string::npos || text[i] != '[') return false;
    int depth = 0;
    bool in_string = false;
    size_t start = 0;
    for (; i < text.size(); i++) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                i++;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '{') {
            if (++depth == 1) start = i;
        } else if (c == '}') {
            if (--depth == 0) items->push_back(text.substr(start, i - start + 1));
            // A '}' with no open object makes the text invalid.
            if (depth < 0) return false;
        } else if (c == ']' && depth == 0) {
            return true;
        }
    }
    return false;
}

// Each item is parsed on its own; current_ma is checked first for both types.
bool parse_capability(const std::string& text, PdSourceCapability* cap, std::string* error) {
    JsonMembers members;
    std::string type;
    long voltage = 0, vmin = 0, vmax = 0, current = 0;
    if (!json_parse_members(text, &members) || !json_get_string(members, "type", &type) ||
        !json_get_int(members, "current_ma", &current) || current < 0 || current > 5000) {
        *error = "each capability needs a type and current_ma (0 to 5000)";
        return false;
    }
    // A fixed supply uses the same voltage for its minimum and maximum.
    if (type == "fixed" && json_get_int(members, "voltage_mv", &voltage) && voltage >= 5000 &&
        voltage <= 20000) {
        *cap = {true, static_cast<uint32_t>(voltage), static_cast<uint32_t>(voltage),
                static_cast<uint32_t>(current)};
        return true;
    }
    // A PPS range needs 3000 ≤ min ≤ max ≤ 21000. For example, 3300 to 11000 is accepted, while
    // 12000 to 9000 is not.
    if (type == "pps" && json_get_int(members, "voltage_min_mv", &vmin) &&
        json_get_int(members, "voltage_max_mv", &vmax) && vmin >= 3000 && vmin <= vmax &&
        vmax <= 21000) {
        *cap = {false, static_cast<uint32_t>(vmin), static_cast<uint32_t>(vmax),
                static_cast<uint32_t>(current)};
        return true;
    }
    *error =
        "fixed needs voltage_mv 5000 to 20000; pps needs voltage_min_mv and voltage_max_mv "
        "within 3000 to 21000";
    return false;
}

BoardControlReply pd(const JsonMembers& body) {
    std::vector<PdSourceCapability> caps;
    // Every "capabilities" member is read, including duplicates. All objects go into one list,
    // which replaces the source's list as a whole.
    for (const auto& member : body) {
        if (member.first != "capabilities") continue;
        std::vector<std::string> items;
        if (!split_array(member.second, &items) || items.empty() || items.size() > 7) {
            return board_control_error(400, "capabilities must be 1 to 7 objects");
        }
        for (const auto& item : items) {
            PdSourceCapability cap;
            std::string error;
            if (!parse_capability(item, &cap, &error)) return board_control_error(400, error);
            caps.push_back(cap);
        }
    }
    // line starts at 1, but the chosen value is only applied when cc_line was given.
    long typec = -1, line = 1, scale = -1;
    bool ignore = false, reset = false;
    const bool has_typec = json_get_int(body, "typec_current_ma", &typec);
    if (has_typec && typec != 500 && typec != 1500 && typec != 3000) {
        return board_control_error(400, "typec_current_ma must be 500, 1500 or 3000");
    }
    const bool has_line = json_get_int(body, "cc_line", &line);
    if (has_line && line != 1 && line != 2)
        return board_control_error(400, "cc_line must be 1 or 2");
    if (json_get_int(body, "timer_scale", &scale) && (scale < 1 || scale > 100)) {
        return board_control_error(400, "timer_scale must be 1 to 100");
    }
    // Every check is done by now, so a rejected request changes nothing on the source.
    if (!caps.empty()) source().set_capabilities(caps);
    // Either value alone keeps the other from the source's current status.
    if (has_typec || has_line) {
        const PdSourceStatus st = source().status();
        source().set_typec(has_typec ? static_cast<uint32_t>(typec) : st.typec_current_ma,
                           has_line ? static_cast<uint8_t>(line) : st.cc_line);
    }
    if (scale > 0) source().set_response_scale(static_cast<double>(scale));
    if (json_get_bool(body, "ignore_requests", &ignore)) source().set_ignore_requests(ignore);
    // A hard reset is sent only for true; false or a non-boolean does nothing.
    if (json_get_bool(body, "hard_reset", &reset) && reset) source().hard_reset();
    return board_control_ok();
}

}  // namespace

// Each setter replaces the charger's hook; power_supply_routes_add installs the defaults below,
// and a later call overrides them.
void power_supply_on_ship_mode(std::function<void()> hook) {
    charger().on_ship_mode = std::move(hook);
}

void power_supply_on_wake(std::function<void()> hook) {
    charger().on_wake = std::move(hook);
}

void power_supply_on_power_reset(std::function<void()> hook) {
    charger().on_power_reset = std::move(hook);
}

void power_supply_routes_add() {
    board_i2c_attach(Bq25798Model::kAddress, &charger());
    board_ucpd_attach_partner(&source());
    // Default source: fixed 5 V and 9 V, 3000 mA each, attached with VBUS present, so the board
    // starts on USB power.
    source().set_capabilities({{true, 5000, 5000, 3000}, {true, 9000, 9000, 3000}});
    charger().set_vbus(true);
    source().set_attached(true);
    // Ship mode disconnects the battery: the processor loses its power until USB comes back.
    power_supply_on_ship_mode([] {
        fprintf(stderr, "[board] charger in ship mode: battery disconnected\n");
        board_power_cut(true);
    });
    power_supply_on_wake([] {
        fprintf(stderr, "[board] USB plugged: charger left ship mode\n");
        board_power_on();
    });
    // The charger's system power reset is a power cycle for the processor.
    power_supply_on_power_reset([] { board_power_cut(false); });
    board_control_add_route("POST", "/battery", battery);
    board_control_add_route("POST", "/usb", usb);
    board_control_add_route("POST", "/pd", pd);
    board_control_add_status("battery", [] { return charger().status_json(); });
    board_control_add_status(
        "usb", [] { return std::string("{\"plugged\":") + (g_plugged ? "true" : "false") + "}"; });
    board_control_add_status("pd", [] { return source().status_json(); });
}
