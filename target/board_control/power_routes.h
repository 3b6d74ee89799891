// Board-control routes of the board's power supply: POST /power and the "power" section of
// GET /status.
#pragma once

void power_routes_add();
