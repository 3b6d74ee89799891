#include "applications/services/loader/loader.h"
#include "applications/services/loader/loader_i.h"
#include "firmware_applications/applications.h"
#include "mirt/core/check.h"
#include "mirt/core/log.h"
#include "mirt/core/memmgr.h"

namespace {

// One byte of LoaderStatus, as the loader reports it.
constexpr int kLoaderStatusErrorUnknownApp = 3;

}  // namespace

void loader_start_by_name(Loader* loader, const char* name) {
    mirt_check(loader);
    mirt_check(name);
    MIRT_LOG_E(LOADER_TAG, "Status [%d]: Application \"%s\" not found",
               kLoaderStatusErrorUnknownApp, name);
}

int32_t loader_srv(void*) {
    Loader* loader = mirt_new_zeroed<Loader>();
    loader->event_loop = mirt_event_loop_alloc();
    loader_run_start_hooks(TARVO_ON_SYSTEM_START, TARVO_ON_SYSTEM_START_COUNT);
    loader_run_autorun(loader, TARVO_AUTORUN_APP_NAME);
    mirt_event_loop_run(loader->event_loop);
    mirt_crash("Service threads MUST NOT return");
}
