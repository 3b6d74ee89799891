/*
 * Maps the request line onto the serial link model's processor end: a pulse signals the
 * co-processor end at once and then waits `low_us`, and arming wraps `callback` so it is raised as
 * a board interrupt.
 */
#include "mirt_hal/gpio_917.h"

#include "board/interrupts.h"
#include "board/serial_link.h"
#include "mirt/core/kernel.h"

void mirt_hal_gpio_917_irq_pulse(uint32_t low_us) {
    serial_link_request_pulse(SerialLinkEnd::Processor);
    mirt_delay_us(low_us);
}

void mirt_hal_gpio_917_irq_arm(MirtHalGpio917Callback callback, void* context) {
    serial_link_set_request_handler(SerialLinkEnd::Processor, [callback, context] {
        board_interrupt_raise(callback, context);
    });
}

void mirt_hal_gpio_917_irq_disarm() {
    serial_link_set_request_handler(SerialLinkEnd::Processor, nullptr);
}
