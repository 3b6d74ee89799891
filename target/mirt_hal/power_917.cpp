/*
 * Pulses the co-processor's reset line, optionally holding boot-select so that it starts in its
 * bootloader.
 */
#include "mirt_hal/power_917.h"

#include "board/serial_link.h"
#include "mirt/core/kernel.h"

void mirt_hal_power_reset_917(bool to_dfu) {
    if (to_dfu) serial_link_drive_boot_select(true);
    serial_link_drive_reset(true);
    mirt_delay_ms(20);
    serial_link_drive_reset(false);
    if (to_dfu) {
        mirt_delay_ms(150);
        serial_link_drive_boot_select(false);
    }
}
