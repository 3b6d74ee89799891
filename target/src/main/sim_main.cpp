// Power-on of the simulated board: parse the board's options, prepare its data folder, and hand
// the processor to the firmware. Ctrl+C (SIGINT) or SIGTERM switches the board off. After a power
// loss from board control the board runs without the firmware until the power comes back.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "board/board.h"
#include "board/board_power.h"
#include "board_control/board_devices.h"
#include "src/main/main.h"

namespace {

// The board's power switch: a thread of the board (not of the firmware) that waits for the
// signals and ends the process cleanly.
void start_power_switch() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);  // inherited by every thread made after this
    std::thread([set] {
        int signal_number = 0;
        sigwait(&set, &signal_number);
        fflush(stdout);
        fprintf(stderr, "\n[board] power off (%s)\n", strsignal(signal_number));
        _exit(0);
    }).detach();
}

}  // namespace

int main(int argc, char** argv) {
    BoardOptions options;
    std::string error;
    if (!board_parse_options(std::vector<std::string>(argv + 1, argv + argc), &options, &error)) {
        fprintf(stderr, "dravik-sim: %s\n%s", error.c_str(), board_usage().c_str());
        return 2;
    }
    if (options.help) {
        fputs(board_usage().c_str(), stdout);
        return 0;
    }
    if (!board_init(options, argc, argv, &error)) {
        fprintf(stderr, "dravik-sim: %s\n", error.c_str());
        return 1;
    }
    board_power_init();
    start_power_switch();
    if (!board_powered()) {
        fprintf(stderr, "[board] power lost (cut #%u): the device is off\n", board_power_cuts());
    } else if (board_power_restored()) {
        fprintf(stderr, "[board] power on after cut #%u\n", board_power_cuts());
    } else if (board_reset_count() == 0) {
        fprintf(stderr, "[board] Dravik simulator, data folder %s\n", board_data_path().c_str());
        fprintf(stderr, "[board] the log port follows on standard output; Ctrl+C powers off\n");
    } else {
        fprintf(stderr, "[board] processor reset #%u\n", board_reset_count());
    }
    board_devices_start();
    if (!board_powered()) {
        // Only the board runs; board control's "on" re-executes the process with power.
        for (;;) pause();
    }
    firmware_main();
}
