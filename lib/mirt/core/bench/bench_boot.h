// Process start to "Startup complete" of the simulated device, beside a bare process start.
#pragma once

// Median milliseconds from spawning the simulator next to this binary (fresh data folder each
// time) until its log port prints "Startup complete"; negative when it cannot be measured.
double bench_boot_to_startup_ms(int repetitions);
// Median milliseconds from spawning a shell that prints the same line until it arrives.
double bench_bare_process_ms(int repetitions);
