// Board control of the card's faults: a volume with a damaged file system, a card out of its slot.
#pragma once

void supervisor_routes_add();
