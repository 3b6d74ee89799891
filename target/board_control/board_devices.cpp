/*
 * Starts the network co-processor model, registers the board-control routes and status sections of
 * each device module, then opens board control on the port from the board options. A port that
 * cannot be bound prints the error and ends the process, so the firmware never runs without its
 * control endpoint.
 */
#include "board_control/board_devices.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "board/board.h"
#include "board_control/audio_light_routes.h"
#include "board_control/board_control.h"
#include "board_control/coprocessor_routes.h"
#include "board_control/display_routes.h"
#include "board_control/power_routes.h"
#include "board_control/wifi_routes.h"
#include "board_control/power_supply_routes.h"
#include "board_control/supervisor_routes.h"
#include "coprocessor/coprocessor.h"

void board_devices_start() {
    coprocessor_start();
    coprocessor_routes_add();
    power_routes_add();
    wifi_routes_add();
    audio_light_routes_add();
    display_routes_add();
    power_supply_routes_add();
    supervisor_routes_add();
    std::string error;
    // The port comes from the board options; 0 asks for any free port, which is why the line below
    // prints the port actually bound rather than the option.
    if (!board_control_start(board_options().board_port, &error)) {
        fprintf(stderr, "dravik-sim: %s\n", error.c_str());
        exit(1);
    }
    fprintf(stderr, "[board] board control on http://127.0.0.1:%u\n", board_control_port());
}
