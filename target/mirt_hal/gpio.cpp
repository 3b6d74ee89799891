// General-purpose lines over the board's line model (board/gpio_lines.h).
#include "mirt_hal/gpio.h"

#include "board/gpio_lines.h"
#include "mirt/core/check.h"

namespace {

// Any value at or past `MirtHalGpioPinCount` is fatal with "Invalid argument". The pin is returned
// so the check can wrap a call's argument.
MirtHalGpioPin checked(MirtHalGpioPin pin) {
    if (pin >= MirtHalGpioPinCount) mirt_crash("Invalid argument");
    return pin;
}

}  // namespace

// The pin is checked first, so a bad pin reports "Invalid argument" even when mode or pull are
// also bad. `speed` is accepted but not passed to the line model.
void mirt_hal_gpio_init(MirtHalGpioPin pin, MirtHalGpioMode mode, MirtHalGpioPull pull,
                        MirtHalGpioSpeed /*speed*/) {
    checked(pin);
    if (mode >= MirtHalGpioModeCount) mirt_crash("Incorrect GpioMode");
    if (pull >= MirtHalGpioPullCount) mirt_crash("Incorrect GpioPull");
    board_gpio_configure(pin, mode, pull);
}

// Uses no pull and low speed.
void mirt_hal_gpio_init_simple(MirtHalGpioPin pin, MirtHalGpioMode mode) {
    mirt_hal_gpio_init(pin, mode, MirtHalGpioPullNo, MirtHalGpioSpeedLow);
}

void mirt_hal_gpio_write(MirtHalGpioPin pin, bool level) {
    board_gpio_write(checked(pin), level);
}

bool mirt_hal_gpio_read(MirtHalGpioPin pin) {
    return board_gpio_level(checked(pin));
}

// A null callback is fatal here; removal below passes null deliberately to clear the line's
// callback.
void mirt_hal_gpio_add_int_callback(MirtHalGpioPin pin, MirtHalGpioCallback callback,
                                    void* context) {
    mirt_check(callback);
    board_gpio_set_interrupt(checked(pin), callback, context);
}

void mirt_hal_gpio_remove_int_callback(MirtHalGpioPin pin) {
    board_gpio_set_interrupt(checked(pin), nullptr, nullptr);
}

// Enabling and disabling change only the interrupt's state and keep the registered callback.
void mirt_hal_gpio_enable_int(MirtHalGpioPin pin) {
    board_gpio_enable_interrupt(checked(pin), true);
}

void mirt_hal_gpio_disable_int(MirtHalGpioPin pin) {
    board_gpio_enable_interrupt(checked(pin), false);
}
