#include "src/boot_update/boot_update.h"

#include <sys/stat.h>

#include <string>

#include "board/board.h"
#include "mirt/core/log.h"
#include "mirt_hal/serial.h"

#define TAG "BootUpdate"

// The update stage runs without the scheduler, so it brings up its own log port first. It
// looks for the pointer file that the updater leaves behind; installing the components it names
// arrives with the updater itself. Without one there is nothing to do and the device boots
// normally after the reset.
void platform_boot_to_update() {
    mirt_hal_serial_control_set_logging_config(MirtHalSerialIdUsart6, 230400);
    const std::string pointer = board_data_path() + "/ext/.sys_update.txt";
    struct stat st;
    if (stat(pointer.c_str(), &st) != 0) {
        MIRT_LOG_W(TAG, "No staged update, nothing to install");
        return;
    }
    MIRT_LOG_E(TAG, "Staged update found, but this firmware has no installer yet");
}
