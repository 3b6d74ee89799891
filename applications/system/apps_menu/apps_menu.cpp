/*
 * Entry point for the Apps launcher: hands launcher_run a fixed look and one Clock row that starts
 * "clock", with no preselected row, so the start scene shows first.
 */
#include "apps_menu.h"

#include "applications/system/launcher/launcher.h"

namespace {

const LauncherLook kLook = {
    "APPS",
    "/ext/apps_assets/apps_menu/animations/apps_menu_front_13x13.anim",
    "/ext/apps_assets/apps_menu/images/apps_menu_back_18x18.bin",
    "/ext/apps_assets/apps_menu/images/apps_menu_back_7x7.bin",
    "APPS",
};

const LauncherItem kItems[] = {
    {"Clock", "CLOCK", nullptr, "/ext/apps_assets/apps_menu/images/clock_front_8x8.bin",
     "/ext/apps_assets/apps_menu/images/clock_back_12x12.bin", "clock"},
};

}  // namespace

int32_t apps_menu_app(void*) {
    return launcher_run(&kLook, kItems, sizeof(kItems) / sizeof(kItems[0]), nullptr);
}
