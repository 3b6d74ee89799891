// The update stage, entered instead of the scheduler when the boot mode says Update.
#pragma once

// Installs what the staged update names, then returns; the caller resets the processor.
void platform_boot_to_update();
