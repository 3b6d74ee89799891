// The front display's supply over the general-purpose lines.
#include "mirt_hal/display_power.h"

#include "board/front_panel.h"
#include "mirt_hal/gpio.h"

// Attaches the front panel model, then makes the switch line a push-pull output and the power-good
// line a both-edges interrupt input. The other functions here use the lines as configured this
// way.
void mirt_hal_display_power_pin_init() {
    board_front_panel_attach();
    mirt_hal_gpio_init_simple(MirtHalGpioPinFrontPower, MirtHalGpioModeOutputPushPull);
    mirt_hal_gpio_init_simple(MirtHalGpioPinFrontPowerGood, MirtHalGpioModeInterruptRiseFall);
}

void mirt_hal_display_power_enable() {
    mirt_hal_gpio_write(MirtHalGpioPinFrontPower, true);
}

void mirt_hal_display_power_disable() {
    mirt_hal_gpio_write(MirtHalGpioPinFrontPower, false);
}

// Reads the power-good sense line, not the switch line, so it reports what the supply does rather
// than what was requested.
bool mirt_hal_display_power_pin_read() {
    return mirt_hal_gpio_read(MirtHalGpioPinFrontPowerGood);
}

// This goes through `mirt_hal_gpio_add_int_callback`, which also enables the interrupt. The enable
// and disable functions below only toggle it and keep the registered callback.
void mirt_hal_display_power_pin_attach_callback(MirtHalDisplayPowerCallback callback,
                                                void* context) {
    mirt_hal_gpio_add_int_callback(MirtHalGpioPinFrontPowerGood, callback, context);
}

void mirt_hal_display_power_pin_interrupt_enable() {
    mirt_hal_gpio_enable_int(MirtHalGpioPinFrontPowerGood);
}

void mirt_hal_display_power_pin_interrupt_disable() {
    mirt_hal_gpio_disable_int(MirtHalGpioPinFrontPowerGood);
}
