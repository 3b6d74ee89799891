// Hardware bring-up in the two stages of the start sequence.
#pragma once

// Before the scheduler: processor, clocks, RTC, boot record (resets a bad one, applies Debug).
void mirt_hal_init_early();
// In the Init thread: the remaining peripherals; each block logs "Init OK" with its tag.
void mirt_hal_init();
