// The front display's supply: a switch line (FrontPower) and its power-good sense line
// (FrontPowerGood), whose edges interrupt.
#pragma once

typedef void (*MirtHalDisplayPowerCallback)(void* context);

void mirt_hal_display_power_pin_init();
void mirt_hal_display_power_enable();
void mirt_hal_display_power_disable();
// The power-good level.
bool mirt_hal_display_power_pin_read();
// `callback` runs in interrupt context on each edge of power-good while enabled.
void mirt_hal_display_power_pin_attach_callback(MirtHalDisplayPowerCallback callback,
                                                void* context);
void mirt_hal_display_power_pin_interrupt_enable();
void mirt_hal_display_power_pin_interrupt_disable();
