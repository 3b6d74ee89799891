// The network co-processor's request line (pin gpio_917_irq): open drain, shared by both chips.
// Either side pulls it low briefly to ask the other for a link synchronisation.
#pragma once

#include <cstdint>

typedef void (*MirtHalGpio917Callback)(void* context);

// Drives the line low for `low_us` microseconds as an open-drain output, then releases it
// (input again).
void mirt_hal_gpio_917_irq_pulse(uint32_t low_us);
// Arms the falling-edge interrupt: the peer's next pulse calls `callback` in interrupt context.
void mirt_hal_gpio_917_irq_arm(MirtHalGpio917Callback callback, void* context);
void mirt_hal_gpio_917_irq_disarm();
