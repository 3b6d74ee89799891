// The processor's fault handlers: a fault is reported on the log port, then the system halts.
#pragma once

// Installs the handlers (memory management, bus, usage and floating-point faults).
void mirt_hal_fault_init();
