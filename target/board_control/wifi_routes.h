// Board control of the Wi-Fi side and the uplink: the networks the co-processor's radio sees,
// link drops, the built-in time server's skew, and the board's first-boot Wi-Fi provisioning.
#pragma once

// Provisions a fresh data folder, starts the time server and the uplink's hosts map, and adds
// the routes and the "wifi" and "time" status sections. Exits the process on a bad --host or
// board/hosts entry.
void wifi_routes_add();
