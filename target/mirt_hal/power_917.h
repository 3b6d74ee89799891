// Reset of the network co-processor.
#pragma once

// Drives the co-processor's reset line low for 20 ms. With `to_dfu` its boot-select line is held
// low as well, during the reset and 150 ms after it, so that it starts in its bootloader. Both
// lines are released afterwards. Blocks the caller for that time.
void mirt_hal_power_reset_917(bool to_dfu);
