// The faults that the supervisor reports at start: a damaged volume and a missing card. Both are
// kept across resets and take effect when the storage service next starts (power-cycle or reset
// the device afterwards).
#include "board_control/supervisor_routes.h"

#include <string>

#include "board/host_volume.h"
#include "board_control/board_control.h"

namespace {

constexpr uint8_t kBackupVolume = 0;
constexpr uint8_t kMainVolume = 1;

const char* flag(bool value) {
    return value ? "true" : "false";
}

std::string storage_status() {
    return std::string("{\"card_present\": ") + flag(board_volume_card_present()) +
           ", \"damaged\": {\"bkp\": " + flag(board_volume_is_damaged(kBackupVolume)) +
           ", \"ext\": " + flag(board_volume_is_damaged(kMainVolume)) + "}}";
}

// {"volume": "bkp" | "ext", "damaged": bool (default true)}
BoardControlReply damage(const JsonMembers& body) {
    std::string name;
    if (!json_get_string(body, "volume", &name) || (name != "bkp" && name != "ext")) {
        return board_control_error(400, "volume must be \"bkp\" or \"ext\"");
    }
    bool damaged = true;
    if (!json_get_bool(body, "damaged", &damaged)) {
        for (const auto& member : body) {
            if (member.first == "damaged")
                return board_control_error(400, "damaged must be a bool");
        }
    }
    if (!board_volume_set_damaged(name == "bkp" ? kBackupVolume : kMainVolume, damaged)) {
        return board_control_error(500, "the volume's folder cannot be marked");
    }
    return {200, storage_status()};
}

// {"present": bool}
BoardControlReply card(const JsonMembers& body) {
    bool present = true;
    if (!json_get_bool(body, "present", &present)) {
        return board_control_error(400, "present must be a bool");
    }
    if (!board_volume_set_card_present(present)) {
        return board_control_error(500, "the board's state cannot be written");
    }
    return {200, storage_status()};
}

}  // namespace

void supervisor_routes_add() {
    board_control_add_route("POST", "/storage/damage", damage);
    board_control_add_route("POST", "/storage/card", card);
    board_control_add_status("storage", storage_status);
}
