#include "firmware_applications/applications.h"

#include "applications/services/storage/storage.h"

// Services in start order. A service joins the table when it exists.
const TarvoInternalApplication TARVO_SERVICES[] = {
    {storage_srv, "StorageSrv", "storage", 8192, TarvoInternalApplicationFlagDefault},
};
const size_t TARVO_SERVICES_COUNT = sizeof(TARVO_SERVICES) / sizeof(TARVO_SERVICES[0]);

// Start-up hooks, run by the loader in short-lived threads.
const TarvoInternalOnStartHook TARVO_ON_SYSTEM_START[] = {};
const size_t TARVO_ON_SYSTEM_START_COUNT =
    sizeof(TARVO_ON_SYSTEM_START) / sizeof(TARVO_ON_SYSTEM_START[0]);

const char TARVO_AUTORUN_APP_NAME[] = "";
