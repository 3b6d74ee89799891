/*
 * Starts the firmware: logs the build banner and the boot mode, then starts each row of the
 * service table as a service thread. Each thread has its app id set before it is started.
 */
#include "mirt/tarvo.h"

#include "firmware_applications/applications.h"
#include "mirt/core/check.h"
#include "mirt/core/log.h"
#include "mirt_hal/nvm.h"
#include "mirt_hal/version.h"
#include "version/version.h"

// A null version logs only a single fallback line naming the target.
void tarvo_print_version(const char* target, const Version* version) {
    if (version) {
        MIRT_LOG_I("Tarvo",
                   "\r\n\t%s version:\t%s\r\n\tBuild date:\t\t%s\r\n\tGit Commit:\t\t%s (%s)%s"
                   "\r\n\tGit Branch:\t\t%s",
                   target, version_get_version(version), version_get_builddate(version),
                   version_get_githash(version), version_get_gitbranchnum(version),
                   version_get_dirty_flag(version) ? " (dirty)" : "",
                   version_get_gitbranch(version));
    } else {
        MIRT_LOG_I("Tarvo", "No build info for %s", target);
    }
}

// table may be null only when count is 0. Each thread starts right after it is allocated, so
// earlier services may already be running while later ones are created.
void tarvo_start_services(const TarvoInternalApplication* table, size_t count) {
    mirt_check(table || count == 0);
    MIRT_LOG_I("SvcStartup", "Starting %d services", (int)count);
    for (size_t i = 0; i < count; i++) {
        const TarvoInternalApplication& row = table[i];
        MIRT_LOG_D("SvcStartup", "Starting service %s", row.name);
        // Every service gets a null context; the row's stack size and entry function come straight
        // from the table.
        MirtThread* thread = mirt_thread_alloc_service(row.name, row.stack_size, row.app, nullptr);
        mirt_thread_set_appid(thread, row.appid);
        mirt_thread_start(thread);
    }
}

void tarvo_init_services() {
    tarvo_start_services(TARVO_SERVICES, TARVO_SERVICES_COUNT);
}

void tarvo_init() {
    tarvo_print_version("Firmware", mirt_hal_version_get_firmware_version());
    MIRT_LOG_I("Tarvo", "Boot mode %d", (int)mirt_hal_nvm_get_boot_mode());
    tarvo_init_services();
    MIRT_LOG_I("Tarvo", "Startup complete");
}
