/*
 * Adds the board-control routes for the radio's saved networks, link drops and the time server's
 * skew, plus the "wifi" and "time" status sections. Requests are checked here and then handed to
 * the co-processor radio's methods, which hold the network list and the link state. The status
 * sections read the radio, the board's link flag, the uplink's host entries and the time server's
 * counters. wifi_routes_add runs the setup once: it provisions the data folder and starts the time
 * server and the uplink before any route is registered.
 */
#include "board_control/wifi_routes.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "board/board.h"
#include "board/time_server.h"
#include "board/uplink.h"
#include "board/wifi_link.h"
#include "board_control/board_control.h"
#include "coprocessor/coprocessor_wifi.h"
#include "mirt_hal/rtc.h"

namespace {

// The marker is kept in the board's state folder, not in the device's data. It records that
// provisioning was decided even when no settings file was written.
constexpr const char* kProvisionedMarker = "wifi_provisioned";
// Upper bound of a drop's return_ms: 600000 ms, which is ten minutes.
constexpr long kMaxReturnMs = 600000;

// The device's Wi-Fi settings file as the Wi-Fi service writes it (version 0, credentials, DHCP).
std::string settings_json(const coprocessor::WifiNetwork& network) {
    std::string text = "{\n\t\"version\":\t0,\n\t\"credentials\":\t{\n\t\t\"ssid\":\t" +
                       json_quote(network.ssid) + ",\n";
    // An open network gets no "psk" key at all; every other security writes the password as given.
    if (network.security != "open") text += "\t\t\"psk\":\t" + json_quote(network.password) + ",\n";
    text += "\t\t\"security\":\t" + json_quote(network.security) +
            "\n\t},\n\t\"ip\":\t{\n\t\t\"type\":\t\"v4\",\n\t\t\"mgmt\":\t\"dhcp\"\n\t}\n}";
    return text;
}

// A fresh data folder: the board hands the default network's credentials to the device, as a
// shop would before shipping it to a desk, unless --wifi-unprovisioned says otherwise. Done once
// per data folder; the device owns the file afterwards.
void provision() {
    const std::string marker = board_state_path(kProvisionedMarker);
    std::vector<uint8_t> unused;
    // Any readable marker ends provisioning, whatever its contents, so each data folder is
    // provisioned at most once.
    if (board_read_file(marker, &unused)) return;
    if (!board_options().wifi_unprovisioned) {
        const std::string folder = board_data_path() + "/ext/apps_data";
        // mkdir's results are not checked, so folders that already exist are left as they are.
        mkdir(folder.c_str(), 0755);
        mkdir((folder + "/wifi").c_str(), 0755);
        const std::string path = folder + "/wifi/settings.json";
        // A settings file already in the folder is never overwritten; the default network's file
        // is written only when none is there.
        if (!board_read_file(path, &unused)) {
            const std::string text = settings_json(coprocessor::wifi_default_network());
            board_write_file_atomic(path, text.data(), text.size());
        }
    }
    // The marker is written even with --wifi-unprovisioned, so a folder first started
    // unprovisioned stays that way on later runs without the option.
    board_write_file_atomic(marker, "1\n", 2);
}

// Fills network from body. Returns false with error set on a missing ssid or an out-of-range rssi
// or channel; security and password rules are left to set_network.
bool read_network(const JsonMembers& body, coprocessor::WifiNetwork* network, std::string* error) {
    if (!json_get_string(body, "ssid", &network->ssid)) {
        *error = "ssid is required";
        return false;
    }
    // An existing network keeps what the request does not name.
    for (const auto& existing : coprocessor_wifi().networks()) {
        // Copying the saved entry sets network->ssid to the same name, so only the other fields
        // change; a new name keeps the values WifiNetwork was constructed with.
        if (existing.ssid == network->ssid) *network = existing;
    }
    json_get_string(body, "password", &network->password);
    json_get_string(body, "security", &network->security);
    json_get_bool(body, "enabled", &network->enabled);
    json_get_bool(body, "dhcp", &network->dhcp);
    json_get_bool(body, "join_timeout", &network->join_timeout);
    long value = 0;
    if (json_get_int(body, "rssi", &value)) {
        // Example: rssi -48 passes, while 5 or -121 is refused and set_network is never reached.
        if (value < -120 || value > 0) {
            *error = "rssi must be -120 to 0";
            return false;
        }
        network->rssi = (int)value;
    }
    if (json_get_int(body, "channel", &value)) {
        if (value < 1 || value > 196) {
            *error = "channel must be 1 to 196";
            return false;
        }
        network->channel = (uint16_t)value;
    }
    return true;
}

BoardControlReply get_networks(const JsonMembers&) {
    return {200, coprocessor_wifi().status_json()};
}

BoardControlReply post_network(const JsonMembers& body) {
    coprocessor::WifiNetwork network;
    std::string error;
    if (!read_network(body, &network, &error) || !coprocessor_wifi().set_network(network, &error))
        return board_control_error(400, error);
    return board_control_ok();
}

BoardControlReply delete_network(const JsonMembers& body) {
    std::string ssid;
    if (!json_get_string(body, "ssid", &ssid)) return board_control_error(400, "ssid is required");
    // Removal matches the exact ssid; a name not in the list answers 404.
    return coprocessor_wifi().remove_network(ssid) ? board_control_ok()
                                                   : board_control_error(404, "no such network");
}

BoardControlReply drop(const JsonMembers& body) {
    // With no return_ms in the body, the link comes back after 1000 ms.
    long return_ms = 1000;
    json_get_int(body, "return_ms", &return_ms);
    // Values above 60000 are accepted, but the radio's worker gives up a lost link 60000 ms after
    // it was lost. Such a drop therefore ends with the link idle rather than rejoined.
    if (return_ms < 0 || return_ms > kMaxReturnMs)
        return board_control_error(400, "return_ms must be 0 to 600000");
    // The radio refuses a drop unless it is joined, so a link that is already lost also answers
    // 409.
    return coprocessor_wifi().drop((uint32_t)return_ms)
               ? board_control_ok()
               : board_control_error(409, "the radio is not joined to a network");
}

BoardControlReply skew(const JsonMembers& body) {
    long skew_ms = 0;
    // The bound is 10 days in milliseconds on either side: 10 × 86400 × 1000 = 864000000.
    if (!json_get_int(body, "skew_ms", &skew_ms) || skew_ms < -864000000L || skew_ms > 864000000L) {
        return board_control_error(400, "skew_ms must be a number of milliseconds within 10 days");
    }
    time_server_set_skew_ms(skew_ms);
    return board_control_ok();
}

std::string time_status_json() {
    std::string hosts = "[";
    // Each uplink entry becomes one object; the separator depends on whether hosts still holds
    // only the opening "[".
    for (const UplinkEntry& entry : uplink_entries()) {
        const uint32_t p = entry.public_address;
        const uint32_t a = entry.peer_address;
        char text[160];
        snprintf(text, sizeof(text),
                 "%s{\"name\": %s, \"address\": \"%u.%u.%u.%u\", \"peer\": \"%u.%u.%u.%u:%u\"}",
                 hosts.size() > 1 ? ", " : "", json_quote(entry.name).c_str(), p >> 24,
                 (p >> 16) & 255, (p >> 8) & 255, p & 255, a >> 24, (a >> 16) & 255, (a >> 8) & 255,
                 a & 255, (unsigned)entry.peer_port);
        hosts += text;
    }
    hosts += "]";
    // How far the device's clock (local time) is from the host's, to the millisecond.
    const int64_t host_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
    // A positive offset means the device's clock is ahead: an RTC reading 1500 ms later than the
    // host's clock gives 1500.
    const int64_t clock_offset_ms = (int64_t)mirt_hal_rtc_get_timestamp_ms() - host_ms;
    return "{\"clock_offset_ms\": " + std::to_string(clock_offset_ms) +
           ", \"server_port\": " + std::to_string(time_server_port()) +
           ", \"skew_ms\": " + std::to_string(time_server_skew_ms()) +
           ", \"answers\": " + std::to_string(time_server_answers()) + ", \"hosts\": " + hosts +
           "}";
}

std::string wifi_status_json() {
    std::string radio = coprocessor_wifi().status_json();
    // The board's link first, then the radio's own view.
    return std::string("{\"connected\": ") + (board_wifi_connected() ? "true" : "false") +
           ", \"radio\": " + radio + "}";
}

}  // namespace

void wifi_routes_add() {
    provision();
    std::string error;
    // The uplink takes the time server's port, so the server has to start first. Either failure
    // prints the error and ends the process with status 1 before any route exists.
    if (!time_server_start(&error) || !uplink_init(time_server_port(), &error)) {
        fprintf(stderr, "dravik-sim: %s\n", error.c_str());
        exit(1);
    }
    board_control_add_route("GET", "/wifi/networks", get_networks);
    board_control_add_route("POST", "/wifi/networks", post_network);
    board_control_add_route("DELETE", "/wifi/networks", delete_network);
    board_control_add_route("POST", "/wifi/drop", drop);
    board_control_add_route("POST", "/time/skew", skew);
    board_control_add_status("wifi", wifi_status_json);
    board_control_add_status("time", time_status_json);
}
