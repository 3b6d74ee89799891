// The board's general-purpose lines as the chip models see them: a model watches the lines the
// processor drives and drives the lines the processor reads. Nothing here knows the firmware.
#pragma once

#include <functional>

#include "mirt_hal/gpio.h"

// Called in the writing thread, after the level changed or was written again (pulses are seen
// as a sequence of writes). One watcher per line; an empty function removes it.
using BoardGpioWatcher = std::function<void(bool level)>;
void board_gpio_watch_output(MirtHalGpioPin pin, BoardGpioWatcher watcher);

// A model drives an input line. An edge that the line's interrupt mode selects raises its
// interrupt in the board's interrupt context, while the interrupt is enabled.
void board_gpio_drive_input(MirtHalGpioPin pin, bool level);

// The line's level as the board sees it (either direction).
bool board_gpio_level(MirtHalGpioPin pin);

// The firmware side (mirt_hal/gpio.cpp) of the same lines.
void board_gpio_configure(MirtHalGpioPin pin, MirtHalGpioMode mode, MirtHalGpioPull pull);
void board_gpio_write(MirtHalGpioPin pin, bool level);
void board_gpio_set_interrupt(MirtHalGpioPin pin, MirtHalGpioCallback callback, void* context);
void board_gpio_enable_interrupt(MirtHalGpioPin pin, bool enabled);
