// The OK actions: format a volume or make a new file system, then reboot.
#include "applications/services/supervisor/supervisor_i.h"
#include "mirt/core/check.h"
#include "mirt/core/kernel.h"
#include "mirt/core/log.h"
#include "mirt_hal/nvm.h"

namespace {

constexpr uint32_t kRebootDelayMs = 100;

void reboot(Supervisor* supervisor) {
    mirt_hal_nvm_reset();
    MIRT_LOG_I(SUPERVISOR_TAG, "Rebooting...");
    mirt_delay_ms(kRebootDelayMs);
    power_reboot(supervisor->power, PowerRebootNormal);
}

void format_main(Supervisor* supervisor) {
    supervisor_gui_set_texts(supervisor, "Formatting external...\nPlease wait",
                             "Formatting external partition...\nPlease wait");
    MIRT_LOG_I(SUPERVISOR_TAG, "Formatting external partition...");
    const FS_Error error = storage_sd_format(supervisor->storage, STORAGE_EXT_PATH_PREFIX);
    if (error != FSE_OK) {
        MIRT_LOG_E(SUPERVISOR_TAG, "Failed to format external partition: %s",
                   storage_error_get_desc(error));
    } else {
        MIRT_LOG_I(SUPERVISOR_TAG, "External partition formatted successfully");
    }
}

void format_backup(Supervisor* supervisor) {
    supervisor_gui_set_texts(supervisor, "Formatting backup...\nPlease wait",
                             "Formatting backup partition...\nPlease wait");
    MIRT_LOG_I(SUPERVISOR_TAG, "Formatting backup partition...");
    const FS_Error error = storage_sd_format(supervisor->storage, STORAGE_BKP_PATH_PREFIX);
    if (error != FSE_OK) {
        MIRT_LOG_E(SUPERVISOR_TAG, "Failed to format backup partition: %s",
                   storage_error_get_desc(error));
    } else {
        MIRT_LOG_I(SUPERVISOR_TAG, "Backup partition formatted successfully");
    }
}

void make_filesystem(Supervisor* supervisor) {
    supervisor_gui_set_texts(supervisor, "Creating filesystem...\nPlease wait",
                             "Creating filesystem...\nPlease wait");
    MIRT_LOG_I(SUPERVISOR_TAG, "Creating filesystem...");
    const FS_Error error = storage_sd_make_filesystem(supervisor->storage, "/");
    if (error != FSE_OK) {
        MIRT_LOG_E(SUPERVISOR_TAG, "Failed to make filesystem: %s", storage_error_get_desc(error));
    } else {
        MIRT_LOG_I(SUPERVISOR_TAG, "Filesystem was successfully created");
    }
}

}  // namespace

void supervisor_run_ok_action(Supervisor* supervisor, SupervisorOkAction action) {
    switch (action) {
        case SupervisorOkActionNone:
            return;
        case SupervisorOkActionMakeFilesystem:
            make_filesystem(supervisor);
            break;
        case SupervisorOkActionFormatBackup:
            format_backup(supervisor);
            break;
        case SupervisorOkActionFormatMain:
            format_main(supervisor);
            break;
    }
    reboot(supervisor);
}
