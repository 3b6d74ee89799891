// Board control: the simulated board's loopback HTTP+JSON endpoint. Tests and people drive the
// board through it (keys, switch, co-processor lines, link faults); board models add their own
// routes. Requests and replies are JSON objects.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "board_control/json_members.h"

struct BoardControlReply {
    int status;        // HTTP status
    std::string json;  // reply body, one JSON object (when content_type is empty)
    // A reply of other bytes: `content_type` names them and `bytes` holds them; `json` is unused.
    std::string content_type = {};
    std::string bytes = {};
    // Optional: runs on the board-control thread once the reply has gone out and the connection
    // is closed (for actions that end the process, such as a power cut).
    std::function<void()> then = nullptr;
};

// Runs on the board-control thread. `body` holds the request's top-level members (empty for a
// request without body). A request without body passes its query parameters as members
// instead: digits-only values as numbers, others as strings (undecoded).
using BoardControlHandler = std::function<BoardControlReply(const JsonMembers& body)>;

// Before or after the start; a second route with the same method and path replaces the first.
void board_control_add_route(const std::string& method, const std::string& path,
                             BoardControlHandler handler);

// A section of GET /status: `key` maps to the JSON value that `section` returns when asked (runs
// on the board-control thread). A second section with the same key replaces the first.
using BoardControlStatusSection = std::function<std::string()>;
void board_control_add_status(const std::string& key, BoardControlStatusSection section);
// Every registered section as members of one object, in key order.
std::string board_control_status_json();

// Listens on 127.0.0.1:`port` (0 picks a free port) on a board thread and records the port as
// "board" in <data>/board/ports.json. False with `error` set when the port cannot be bound.
bool board_control_start(uint16_t port, std::string* error);
uint16_t board_control_port();

BoardControlReply board_control_ok();
BoardControlReply board_control_error(int status, const std::string& message);
BoardControlReply board_control_bytes(const std::string& content_type, std::string bytes);
