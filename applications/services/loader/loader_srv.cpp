// The loader service: the firmware's application tables, the record, the start-up hooks, the
// autorun application, then requests until power-off.
#include "applications/services/loader/loader.h"
#include "applications/services/loader/loader_i.h"
#include "firmware_applications/applications.h"
#include "mirt/core/check.h"
#include "mirt/core/record.h"

namespace {

// The search order of names.
const LoaderAppTable kFirmwareTables[] = {
    {TARVO_SETTINGS_APPS, TARVO_SETTINGS_APPS_COUNT},
    {TARVO_SYSTEM_APPS, TARVO_SYSTEM_APPS_COUNT},
    {TARVO_DEBUG_APPS, TARVO_DEBUG_APPS_COUNT},
    {TARVO_APPS, TARVO_APPS_COUNT},
};

}  // namespace

int32_t loader_srv(void*) {
    Loader* loader = loader_alloc(kFirmwareTables, MIRT_ARRAY_SIZE(kFirmwareTables));
    mirt_record_create(RECORD_LOADER, loader);
    loader_run_start_hooks(TARVO_ON_SYSTEM_START, TARVO_ON_SYSTEM_START_COUNT);
    loader_run_autorun(loader, TARVO_AUTORUN_APP_NAME);
    loader_run(loader);
    mirt_crash("Service threads MUST NOT return");
}
