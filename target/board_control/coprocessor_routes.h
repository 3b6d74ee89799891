// Board-control routes of the co-processor: keys, encoder and mode switch (reported by the
// co-processor on its Input channel), its reset and boot lines, and the link's faults.
#pragma once

void coprocessor_routes_add();
