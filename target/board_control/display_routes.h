// Board-control routes of the two panels: their pictures (PNG and raw) and the front supply's
// fault switch; the "displays" section of GET /status.
#pragma once

void display_routes_add();
