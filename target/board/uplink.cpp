/*
 * Keeps the hosts map that lets firmware lookups of internet names reach loopback peers.
 * uplink_init builds a fresh list with the time server first, then entries parsed from the hosts
 * file, then the command-line options, merging duplicates by name, and swaps it in under the
 * mutex. uplink_resolve turns a name into its public address and uplink_route turns that address
 * back into the loopback peer.
 */
#include "board/uplink.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <sstream>

#include "board/board.h"

namespace {

constexpr uint32_t kPublicBase = 0xCB007100u;  // 203.0.113.0/24
constexpr uint32_t kFirstPublicHost = 10;
constexpr const char* kHostsFile = "hosts";

std::mutex g_mutex;
std::vector<UplinkEntry> g_entries;

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return (char)std::tolower(c); });
    return text;
}

// A repeated name keeps its first public address and only takes the new peer, so later sources
// override where a name leads without renumbering. A new entry gets 203.0.113.(10 + its index):
// the time server is .10, the next new name .11.
void add_or_replace(std::vector<UplinkEntry>* entries, UplinkEntry entry) {
    for (UplinkEntry& existing : *entries) {
        if (existing.name == entry.name) {
            existing.peer_address = entry.peer_address;
            existing.peer_port = entry.peer_port;
            return;
        }
    }
    entry.public_address = kPublicBase | (uint32_t)(kFirstPublicHost + entries->size());
    entries->push_back(entry);
}

}  // namespace

bool uplink_parse_entry(const std::string& text, UplinkEntry* entry, std::string* error) {
    size_t split = text.find('=');
    // With no '=', the first blank separates name and address; a separator at position 0 means an
    // empty name.
    if (split == std::string::npos) split = text.find_first_of(" \t");
    if (split == std::string::npos || split == 0) {
        *error = "host entry '" + text + "' is not NAME=ADDR[:PORT]";
        return false;
    }
    std::string name = text.substr(0, split);
    std::string target = text.substr(split + 1);
    target.erase(0, target.find_first_not_of(" \t"));
    target.erase(target.find_last_not_of(" \t\r") + 1);
    std::string address = target;
    unsigned long port = 0;
    const size_t colon = target.find(':');
    if (colon != std::string::npos) {
        address = target.substr(0, colon);
        const std::string port_text = target.substr(colon + 1);
        char* end = nullptr;
        // Rejected: an empty port, trailing characters such as "80x", 0, and anything above 65535.
        port = strtoul(port_text.c_str(), &end, 10);
        if (port_text.empty() || *end != '\0' || port == 0 || port > 65535) {
            *error = "host entry '" + text + "' has a bad port";
            return false;
        }
    }
    in_addr parsed{};
    if (inet_pton(AF_INET, address.c_str(), &parsed) != 1) {
        *error = "host entry '" + text + "' needs an IPv4 address";
        return false;
    }
    const uint32_t peer = ntohl(parsed.s_addr);
    if ((peer >> 24) != 127) {
        *error = "host entry '" + text + "' must lead to a loopback address";
        return false;
    }
    if (name.empty() || name.size() > 253 ||
        name.find_first_not_of(
            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-") !=
            std::string::npos) {
        *error = "host entry '" + text + "' has a bad name";
        return false;
    }
    *entry = UplinkEntry{lower(name), 0, peer, (uint16_t)port};
    return true;
}

bool uplink_init(uint16_t time_server_port, std::string* error) {
    std::vector<UplinkEntry> entries;
    add_or_replace(&entries,
                   UplinkEntry{UPLINK_TIME_SERVER_NAME, 0, 0x7F000001u, time_server_port});
    std::vector<uint8_t> raw;
    if (board_read_file(board_state_path(kHostsFile), &raw)) {
        std::istringstream lines(std::string(raw.begin(), raw.end()));
        std::string line;
        while (std::getline(lines, line)) {
            // Everything from '#' on is a comment, and blank or comment-only lines are skipped.
            line = line.substr(0, line.find('#'));
            line.erase(0, line.find_first_not_of(" \t"));
            line.erase(line.find_last_not_of(" \t\r") + 1);
            if (line.empty()) continue;
            UplinkEntry entry;
            if (!uplink_parse_entry(line, &entry, error)) {
                *error = "board/hosts: " + *error;
                return false;
            }
            add_or_replace(&entries, entry);
        }
    }
    for (const std::string& option : board_options().hosts) {
        UplinkEntry entry;
        if (!uplink_parse_entry(option, &entry, error)) return false;
        add_or_replace(&entries, entry);
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    // The map is replaced only after every entry parsed, so a failed call leaves the previous map
    // in place.
    g_entries = entries;
    return true;
}

std::vector<UplinkEntry> uplink_entries() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_entries;
}

bool uplink_resolve(const std::string& name, uint32_t* public_address) {
    const std::string wanted = lower(name);
    std::lock_guard<std::mutex> lock(g_mutex);
    for (const UplinkEntry& entry : g_entries) {
        if (entry.name == wanted) {
            *public_address = entry.public_address;
            return true;
        }
    }
    return false;
}

bool uplink_route(uint32_t public_address, uint16_t port, uint32_t* peer_address,
                  uint16_t* peer_port) {
    std::lock_guard<std::mutex> lock(g_mutex);
    for (const UplinkEntry& entry : g_entries) {
        if (entry.public_address == public_address) {
            *peer_address = entry.peer_address;
            *peer_port = entry.peer_port ? entry.peer_port : port;
            return true;
        }
    }
    return false;
}
