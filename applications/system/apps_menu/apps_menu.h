// "AppsMenu" (appid "apps_menu"): the launcher of the Apps switch position. One row, Clock.
#pragma once

#include <cstdint>

int32_t apps_menu_app(void* args);
