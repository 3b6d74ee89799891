/*
 * Flushes stdout, prints a notice on standard error and ends the process with status 0, without
 * running exit handlers.
 */
#include "board/board_dfu.h"

#include <unistd.h>

#include <cstdio>

void board_enter_dfu_bootloader() {
    fflush(stdout);
    fprintf(stderr,
            "\n[board] processor jumped to its DFU bootloader; no DFU host on this board, "
            "simulation ends\n");
    fflush(stderr);
    _exit(0);
}
