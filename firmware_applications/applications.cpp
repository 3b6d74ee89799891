/*
 * Defines the static tables that the boot code and the loader read. There are services, start-up
 * hooks, the autorun name, and four application tables for main, system, settings and debug. Each
 * row gives an entry function, a display name, an appid, a stack size and flags. Each count is
 * derived from its array with sizeof, so adding or removing a row needs no other edit. Order
 * matters in two places: services start in the order listed, and the settings menu shows its rows
 * in the settings table's order.
 */
#include "firmware_applications/applications.h"

#include "applications/debug/dummy/dummy.h"
#include "applications/main/canvas/canvas.h"
#include "applications/main/clock/clock.h"
#include "applications/main/custom/custom_app.h"
#include "applications/main/vesk/vesk_app.h"
#include "applications/services/audio/audio.h"
#include "applications/services/back_display/back_display.h"
#include "applications/services/cli_commands_common/cli_commands.h"
#include "applications/services/cli_intercom/cli_intercom.h"
#include "applications/services/cli_socket/cli_socket.h"
#include "applications/services/desktop/desktop.h"
#include "applications/services/device_name/device_name.h"
#include "applications/services/front_display/front_display.h"
#include "applications/services/gui/gui.h"
#include "applications/services/input/input.h"
#include "applications/services/intercom/intercom.h"
#include "applications/services/light_sensor/light_sensor.h"
#include "applications/services/loader/loader.h"
#include "applications/services/lottie/lottie.h"
#include "applications/services/network/network.h"
#include "applications/services/power/power.h"
#include "applications/services/sntp/sntp.h"
#include "applications/services/status_bar/status_bar.h"
#include "applications/services/status_lights/status_lights.h"
#include "applications/services/storage/storage.h"
#include "applications/services/supervisor/supervisor.h"
#include "applications/services/vesk_timer/vesk_timer.h"
#include "applications/services/vesk_timer/vesk_timer_cli.h"
#include "applications/services/web_server/web_server.h"
#include "applications/services/wifi/wifi.h"
#include "applications/system/apps_menu/apps_menu.h"
#include "applications/system/message/message.h"
#include "applications/system/power_on/power_on.h"
#include "applications/system/settings_menu/settings_menu.h"
#include "applications/system/soft_off/soft_off.h"
#include "cli/cli.h"

// Services in start order. A service joins the table when it exists.
const TarvoInternalApplication TARVO_SERVICES[] = {
    {cli_intercom_srv, "CliIntercomSrv", "cli_intercom", 2048, TarvoInternalApplicationFlagDefault},
    {storage_srv, "StorageSrv", "storage", 8192, TarvoInternalApplicationFlagDefault},
    {intercom_srv, "IntercomSrv", "intercom", 2048, TarvoInternalApplicationFlagDefault},
    {power_srv_app, "PowerSrv", "power_srv", 2048, TarvoInternalApplicationFlagDefault},
    {supervisor_start, "Supervisor", "supervisor", 4096, TarvoInternalApplicationFlagDefault},
    {input_srv, "InputSrv", "input", 1024, TarvoInternalApplicationFlagDefault},
    {back_display_srv, "BackDisplaySrv", "back_display", 4096, TarvoInternalApplicationFlagDefault},
    {front_display_srv, "FrontDisplaySrv", "front_display", 4096,
     TarvoInternalApplicationFlagDefault},
    {light_sensor_srv, "LightSensorSrv", "light_sensor", 1024, TarvoInternalApplicationFlagDefault},
    {audio_srv, "AudioSrv", "audio", 2048, TarvoInternalApplicationFlagDefault},
    {wifi_srv, "WifiSrv", "wifi", 4096, TarvoInternalApplicationFlagDefault},
    {loader_srv, "LoaderSrv", "loader", 2048, TarvoInternalApplicationFlagDefault},
    {status_lights_srv, "StatusLightsSrv", "status_lights", 1024,
     TarvoInternalApplicationFlagDefault},
    {sntp_srv, "SntpSrv", "sntp", 1024, TarvoInternalApplicationFlagDefault},
    {web_srv_start, "WebSrv", "web_server", 8192, TarvoInternalApplicationFlagDefault},
    {vesk_timer_srv, "VeskTimer", "vesk_timer", 2048, TarvoInternalApplicationFlagDefault},
    {gui_srv, "Gui", "gui", 8192, TarvoInternalApplicationFlagDefault},
    {lottie_srv, "LottieSrv", "lottie", 32768, TarvoInternalApplicationFlagDefault},
    {status_bar_srv, "StatusBarSrv", "status_bar", 2048, TarvoInternalApplicationFlagDefault},
    {desktop_srv, "DesktopSrv", "desktop", 8192, TarvoInternalApplicationFlagDefault},
};
// The array's size divided by its element size gives the number of rows; the 20 services above
// give 20.
const size_t TARVO_SERVICES_COUNT = sizeof(TARVO_SERVICES) / sizeof(TARVO_SERVICES[0]);

// Start-up hooks, run by the loader in short-lived threads.
const TarvoInternalOnStartHook TARVO_ON_SYSTEM_START[] = {
    cli_on_system_start,        cli_commands_on_system_start, network_on_system_start,
    cli_socket_on_system_start, device_name_startup,          vesk_timer_on_system_start,
};
// The same derivation applied to the six hooks above gives 6.
const size_t TARVO_ON_SYSTEM_START_COUNT =
    sizeof(TARVO_ON_SYSTEM_START) / sizeof(TARVO_ON_SYSTEM_START[0]);

const char TARVO_AUTORUN_APP_NAME[] = "";

// The loader's application tables. A table without a built application is empty.
#define TABLE_COUNT(table) (sizeof(table) / sizeof((table)[0]))

// Main applications. The loader searches this table after the settings, system and debug tables.
const TarvoInternalApplication TARVO_APPS[] = {
    {vesk_app, "Vesk", "vesk", 4096, TarvoInternalApplicationFlagDefault},
    {custom_app, "Custom", "custom", 4096, TarvoInternalApplicationFlagDefault},
    {clock_app, "Clock", "clock", 2048, TarvoInternalApplicationFlagDefault},
    {canvas_app, "Canvas", "canvas", 2048, TarvoInternalApplicationFlagDefault},
};
// TABLE_COUNT is the same sizeof division, giving 4 here.
const size_t TARVO_APPS_COUNT = TABLE_COUNT(TARVO_APPS);

// System applications include the Off position's screen (soft_off), the boot-time power_on started
// by the desktop, and the settings launcher, which reads TARVO_SETTINGS_APPS.
const TarvoInternalApplication TARVO_SYSTEM_APPS[] = {
    {apps_menu_app, "AppsMenu", "apps_menu", 2048, TarvoInternalApplicationFlagDefault},
    {soft_off_app, "Software Power Off", "soft_off", 2048, TarvoInternalApplicationFlagDefault},
    {power_on_app, "Power On", "power_on", 2048, TarvoInternalApplicationFlagDefault},
    {settings_menu_app, "Settings menu", "settings_menu", 4096,
     TarvoInternalApplicationFlagDefault},
    {message_app, "Message", "message", 2048, TarvoInternalApplicationFlagDefault},
};
// There are 5 rows here.
const size_t TARVO_SYSTEM_APPS_COUNT = TABLE_COUNT(TARVO_SYSTEM_APPS);

// With this table empty, its count is 0 and settings_menu_app builds a launcher with no rows.
const TarvoInternalApplication TARVO_SETTINGS_APPS[] = {};
const size_t TARVO_SETTINGS_APPS_COUNT = TABLE_COUNT(TARVO_SETTINGS_APPS);

const TarvoInternalApplication TARVO_DEBUG_APPS[] = {
    {dummy_app, "Dummy", "dummy", 2048, TarvoInternalApplicationFlagDefault},
};
// The debug table has one row, so its count is 1.
const size_t TARVO_DEBUG_APPS_COUNT = TABLE_COUNT(TARVO_DEBUG_APPS);
