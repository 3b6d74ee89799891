// The board's interrupt context. Board models raise interrupts from their own host threads; one
// board thread runs the handlers, one at a time and in the order raised, between
// mirt_kernel_isr_enter() and mirt_kernel_isr_exit(), so that the firmware sees them exactly as
// interrupt handlers (critical sections exclude them, primitives take their ISR paths).
#pragma once

typedef void (*BoardIrqHandler)(void* context);

// Queues `handler(context)` for the interrupt thread. Any host thread; never blocks on the
// firmware.
void board_interrupt_raise(BoardIrqHandler handler, void* context);

// Returns once every handler raised before the call has run. Not from a handler.
void board_interrupt_flush();
