// The greeting of socket shells.
#include "applications/services/cli_socket/cli_socket.h"
#include "mirt/core/stdio.h"
#include "mirt_hal/version.h"
#include "version/version.h"

// Prints the banner, the welcome text and, when the HAL reports one, the firmware version, then
// flushes. The context is unused.
void cli_main_motd(void*) {
    // Frame in orange, the name in bright red, the prompt sign in bright green.
    mirt_printf(
        "\033[38;2;255;130;0m+-----------------------------------+\r\n"
        "|  \033[91mD   R   A   V   I   K\033[38;2;255;130;0m    \033[92m> CLI\033[38;2;255;130;0m "
        " |\r\n"
        "+-----------------------------------+\r\n\r\n");
    // The trailing \033[0m resets the colors before the version line.
    mirt_printf(
        "\033[97mWelcome to Dravik \033[93mU5\033[97m Command Line Interface!\r\n"
        "Read the manual: [insert docs link here]\r\n"
        "Run `help` or `?` to list available commands\r\n\r\n\033[0m");
    const Version* version = mirt_hal_version_get_firmware_version();
    if (version) {
        // A set dirty flag appends -dirty to the hash.
        mirt_printf("Firmware version: %s %s (%s%s built on %s)\r\n",
                    version_get_gitbranch(version), version_get_version(version),
                    version_get_githash(version), version_get_dirty_flag(version) ? "-dirty" : "",
                    version_get_builddate(version));
    }
    // Flushes so the whole greeting is written out before the function returns.
    mirt_flush();
}
