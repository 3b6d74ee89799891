// The board's Wi-Fi link: whether the device is joined to a network of the board. The
// co-processor model's radio reports it when it joins or drops; the network layer lets host
// clients reach the device's Wi-Fi side, and the uplink lets outbound traffic out, only while it
// is up. A board without a radio model (unit tests of the network layer alone) has never had a
// report: its Wi-Fi side is open.
#pragma once

void board_wifi_set_connected(bool connected);
bool board_wifi_connected();
