#include "firmware_applications/applications.h"

#include "applications/services/cli_commands_common/cli_commands.h"
#include "applications/services/cli_intercom/cli_intercom.h"
#include "applications/services/cli_socket/cli_socket.h"
#include "applications/services/input/input.h"
#include "applications/services/intercom/intercom.h"
#include "applications/services/loader/loader.h"
#include "applications/services/network/network.h"
#include "applications/services/power/power.h"
#include "applications/services/storage/storage.h"
#include "applications/services/web_server/web_server.h"

// Services in start order. A service joins the table when it exists.
const TarvoInternalApplication TARVO_SERVICES[] = {
    {cli_intercom_srv, "CliIntercomSrv", "cli_intercom", 2048, TarvoInternalApplicationFlagDefault},
    {storage_srv, "StorageSrv", "storage", 8192, TarvoInternalApplicationFlagDefault},
    {intercom_srv, "IntercomSrv", "intercom", 2048, TarvoInternalApplicationFlagDefault},
    {input_srv, "InputSrv", "input", 1024, TarvoInternalApplicationFlagDefault},
    {power_srv_app, "PowerSrv", "power_srv", 2048, TarvoInternalApplicationFlagDefault},
    {loader_srv, "LoaderSrv", "loader", 2048, TarvoInternalApplicationFlagDefault},
    {web_srv_start, "WebSrv", "web_server", 8192, TarvoInternalApplicationFlagDefault},
};
const size_t TARVO_SERVICES_COUNT = sizeof(TARVO_SERVICES) / sizeof(TARVO_SERVICES[0]);

// Start-up hooks, run by the loader in short-lived threads.
const TarvoInternalOnStartHook TARVO_ON_SYSTEM_START[] = {
    cli_on_system_start,
    network_on_system_start,
    cli_socket_on_system_start,
};
const size_t TARVO_ON_SYSTEM_START_COUNT =
    sizeof(TARVO_ON_SYSTEM_START) / sizeof(TARVO_ON_SYSTEM_START[0]);

const char TARVO_AUTORUN_APP_NAME[] = "";
