// The board's Wi-Fi link: whether the device is joined to a network of the board. The
// co-processor model sets it when it joins or drops; the network layer opens the device's Wi-Fi
// side and the uplink lets outbound traffic out only while it is up.
#pragma once

void board_wifi_set_connected(bool connected);
bool board_wifi_connected();
