// The simulated board: the process is the device. This module holds what the board itself keeps
// (its data folder, its command-line options) and the board-level actions that end or restart
// the "processor" (reset as a re-exec of the process, power loss).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct BoardOptions {
    std::string data_dir = "./sim-data";       // ext/, bkp/ and board/ live here
    std::string log_file;                      // optional copy of the log port
    std::string listen_address = "127.0.0.1";  // host address of the Wi-Fi side
    // Host ports of the device's ports and of the board itself; 0 picks a free port. The ports
    // in use are written to <data>/board/ports.json.
    uint16_t http_port = 8080;      // device port 80 over Wi-Fi
    uint16_t usb_http_port = 8090;  // device port 80 over the USB network
    uint16_t cli_port = 2323;       // device port 23 over Wi-Fi
    uint16_t board_port = 8081;     // board control (always loopback)
    std::string ext_size_mb;        // size limit of the /ext volume in MiB; empty: host size
    bool wifi_unprovisioned = false;  // a fresh device gets no Wi-Fi credentials from the board
    std::vector<std::string> hosts;   // --host NAME=ADDR[:PORT] entries of the uplink's hosts map
    bool help = false;
};

// Parses the simulator's command line. On a bad option returns false and sets `error`.
bool board_parse_options(const std::vector<std::string>& args, BoardOptions* options,
                         std::string* error);
std::string board_usage();

// Takes the options, creates the data folder layout (ext/, bkp/, board/) and remembers argv for
// a later reset. Returns false with `error` set when the data folder cannot be used.
bool board_init(const BoardOptions& options, int argc, char** argv, std::string* error);
const BoardOptions& board_options();

// Absolute path of a file in the board's own state folder (`<data>/board/<name>`).
std::string board_state_path(const std::string& name);
// Absolute path of the data folder.
std::string board_data_path();

// Writes `data` to `path` so that a crash at any moment leaves the old or the new content.
bool board_write_file_atomic(const std::string& path, const void* data, size_t size);
// Reads a whole file; false when it does not exist or cannot be read.
bool board_read_file(const std::string& path, std::vector<uint8_t>* data);

// Processor reset: RAM is gone, the boot record, the RTC and the storage stay. The process
// re-executes itself in place. Never returns.
[[noreturn]] void board_processor_reset();
// Loss of all power: the boot record is lost as well, then the processor starts again.
[[noreturn]] void board_power_loss();
// How many processor resets happened since this process tree was started (0 at power-on).
uint32_t board_reset_count();
