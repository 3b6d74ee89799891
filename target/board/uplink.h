// The board's uplink: where the names that the firmware looks up on the internet lead. A hosts
// map turns each name into a public-looking address (203.0.113.x, in the order of the map) that
// stands for a local peer on loopback, so the firmware sees an internet server while the
// packets reach a program on this host.
//
// Entries come from <data>/board/hosts (lines "NAME ADDR[:PORT]", '#' starts a comment) and from
// --host NAME=ADDR[:PORT] options (which win). ADDR must be a loopback address; without PORT the
// port the firmware uses is kept. The time server's name ("pool.ntp.org") leads to the board's
// built-in time server unless the map says otherwise.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct UplinkEntry {
    std::string name;
    uint32_t public_address;  // host byte order
    uint32_t peer_address;    // loopback, host byte order
    uint16_t peer_port;       // 0: the port the firmware sends to
};

constexpr const char* UPLINK_TIME_SERVER_NAME = "pool.ntp.org";

// Parses one "NAME=ADDR[:PORT]" or "NAME ADDR[:PORT]" entry; false with `error` when it is bad.
bool uplink_parse_entry(const std::string& text, UplinkEntry* entry, std::string* error);
// Builds the map from the board's hosts file and the options; `time_server_port` is where the
// built-in time server listens. False with `error` on a bad entry.
bool uplink_init(uint16_t time_server_port, std::string* error);
std::vector<UplinkEntry> uplink_entries();

// Name lookup: the public address of `name` (case-insensitive); false when the map has none.
bool uplink_resolve(const std::string& name, uint32_t* public_address);
// Where a packet to public_address:port goes; false when the address is not in the map.
bool uplink_route(uint32_t public_address, uint16_t port, uint32_t* peer_address,
                  uint16_t* peer_port);
