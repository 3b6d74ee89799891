/*
 * Reports and changes the board's power through POST /power and the "power" status section. The
 * handler only decides what will happen and answers. The actual cut or power-on is placed in the
 * reply's then hook, so it runs after the reply has been sent and the connection closed. A request
 * that would change nothing answers with "changing": false and schedules nothing.
 */
#include "board_control/power_routes.h"

#include <string>

#include "board/board_power.h"
#include "board_control/board_control.h"

namespace {

std::string power_status() {
    return std::string("{\"powered\": ") + (board_powered() ? "true" : "false") +
           ", \"cuts\": " + std::to_string(board_power_cuts()) + "}";
}

// {"action": "cycle" | "loss" | "on"}. The reply tells what the power will be; the change
// itself happens once the reply is out (the process re-executes).
BoardControlReply power(const JsonMembers& body) {
    std::string action;
    if (!json_get_string(body, "action", &action)) {
        return board_control_error(400, "action must be \"cycle\", \"loss\" or \"on\"");
    }
    bool powered_after = true;
    std::function<void()> change;
    if (action == "cycle") {
        // A cycle always schedules a change, even when the board is already off.
        change = [] { board_power_cut(false); };
    } else if (action == "loss") {
        powered_after = false;
        // Loss only acts while powered. For example, "loss" on an unpowered board answers {"ok":
        // true, "powered": false, "changing": false}.
        if (board_powered()) change = [] { board_power_cut(true); };
    } else if (action == "on") {
        if (!board_powered()) change = [] { board_power_on(); };
    } else {
        return board_control_error(400, "action must be \"cycle\", \"loss\" or \"on\"");
    }
    BoardControlReply reply = {200, std::string("{\"ok\": true, \"powered\": ") +
                                        (powered_after ? "true" : "false") +
                                        ", \"changing\": " + (change ? "true" : "false") + "}"};
    // An empty change leaves then empty, so nothing runs after the reply.
    reply.then = std::move(change);
    return reply;
}

}  // namespace

void power_routes_add() {
    board_control_add_route("POST", "/power", power);
    board_control_add_status("power", power_status);
}
