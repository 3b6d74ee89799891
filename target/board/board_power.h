// The board's power supply. A cut takes the power from the processor and everything on its
// supply: RAM and the boot record (the backup registers lose it) are gone; the RTC offset, both
// volumes and the board's state folder stay. While the power is off the firmware does not run,
// but the board itself (board control, its device models) stays up. On the simulated board a
// change of power re-executes the process, as a processor reset does, in the powered or the
// powered-off mode.
#pragma once

#include <cstdint>

// Before anything else of the board starts: takes over the power state the previous run left.
void board_power_init();

// Cuts the power. With `stay_off` the device stays off until board_power_on(); otherwise it is
// powered on again at once. Does not return while the device is powered; while it is already
// off, a cut that stays off changes nothing and one that does not powers the device on.
void board_power_cut(bool stay_off);
// Powers the device on; does not return while it is off, changes nothing while it is on.
void board_power_on();
bool board_powered();
// Power cuts since the board was first switched on (this process tree).
uint32_t board_power_cuts();
// True in the run that follows a power-on after a cut (not after a processor reset).
bool board_power_restored();
