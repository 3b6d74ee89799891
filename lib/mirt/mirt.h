// Core runtime bring-up: initialise before the scheduler, start the scheduler, and the Init
// thread's endless tail.
#pragma once

void mirt_init();
[[noreturn]] void mirt_run();
[[noreturn]] void mirt_background();
