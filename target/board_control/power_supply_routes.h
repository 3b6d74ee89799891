// The board's power supply: the BQ25798 charger with its battery on I2C bus 1 and the USB-C
// port with a PD source at the other end of the cable, and their board-control routes
// (POST /battery, POST /usb, POST /pd; the "battery", "usb" and "pd" sections of GET /status).
#pragma once

#include <functional>

// Attaches the models (USB plugged, a 5 V / 9 V source) and adds the routes.
void power_supply_routes_add();

// Hooks of the charger model: ship mode entered (battery disconnected until USB returns), the
// USB plug that wakes it, and the charger's system power reset. Empty functions unhook.
void power_supply_on_ship_mode(std::function<void()> hook);
void power_supply_on_wake(std::function<void()> hook);
void power_supply_on_power_reset(std::function<void()> hook);
