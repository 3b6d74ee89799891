// "Settings menu" (appid "settings_menu"): the launcher of the Settings switch position. Its rows
// are the settings applications of the firmware's settings table, in table order, each described
// by the application itself. Started with an appid it opens on the menu with that row focused.
#pragma once

#include <cstdint>

int32_t settings_menu_app(void* args);
