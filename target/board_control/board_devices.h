// The board's devices beyond the processor: started once at power-on, before the firmware runs.
#pragma once

// Powers the network co-processor model and opens board control on the board port (a port that
// cannot be bound ends the simulator with a message).
void board_devices_start();
