#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "board/board.h"
#include "mirt/core/check.h"
#include "mirt/core/log.h"
#include "mirt_hal/serial.h"

// The log port's wire: bytes go unchanged (colours, CR LF) to the process's standard output and,
// when the board was started with a log file, to that file too.
namespace {

int g_log_file = -1;
bool g_registered = false;

void write_all(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // a closed terminal must not take the device down
        }
        data += n;
        size -= (size_t)n;
    }
}

void log_port_tx(const uint8_t* data, size_t size, void*) {
    write_all(STDOUT_FILENO, data, size);
    if (g_log_file >= 0) write_all(g_log_file, data, size);
}

}  // namespace

void mirt_hal_serial_control_set_logging_config(MirtHalSerialId id, uint32_t baud) {
    mirt_check(id == MirtHalSerialIdUsart6);  // the board wires only this port to a console
    mirt_check(baud > 0);
    if (g_registered) return;
    const std::string& path = board_options().log_file;
    if (!path.empty()) {
        g_log_file = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    }
    g_registered = mirt_log_add_handler(MirtLogHandler{log_port_tx, nullptr});
}
