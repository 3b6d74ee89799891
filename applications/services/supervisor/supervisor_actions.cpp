// The OK actions: format a volume or make a new file system, then reboot.
#include "applications/services/supervisor/supervisor_i.h"
#include "mirt/core/check.h"
#include "mirt/core/kernel.h"
#include "mirt/core/log.h"
#include "mirt_hal/nvm.h"

namespace {

// Carries out the OK action of the warning shown. The matching kActions row sets both labels to a
// progress text, asks the storage service to format one volume or to make a new file system, and
// logs the outcome. Whether that succeeds or fails, reboot then resets NVM, waits kRebootDelayMs
// and asks the power service for a normal reboot. An action with no row, SupervisorOkActionNone
// included, does nothing.
constexpr uint32_t kRebootDelayMs = 100;

// What an action shows and logs, and what it asks of the storage service.
typedef struct {
    SupervisorOkAction action;
    const char* front_text;
    const char* back_text;
    const char* started;
    const char* failed;  // takes the error's text
    const char* done;
    const char* path;
    bool whole_medium;  // make a new file system instead of formatting one volume
} OkAction;

// One row per action that does something. failed is a format string, logged with the storage
// error's description as its only argument.
const OkAction kActions[] = {
    {SupervisorOkActionFormatMain, "Formatting external...\nPlease wait",
     "Formatting external partition...\nPlease wait", "Formatting external partition...",
     "Failed to format external partition: %s", "External partition formatted successfully",
     STORAGE_EXT_PATH_PREFIX, false},
    {SupervisorOkActionFormatBackup, "Formatting backup...\nPlease wait",
     "Formatting backup partition...\nPlease wait", "Formatting backup partition...",
     "Failed to format backup partition: %s", "Backup partition formatted successfully",
     STORAGE_BKP_PATH_PREFIX, false},
    {SupervisorOkActionMakeFilesystem, "Creating filesystem...\nPlease wait",
     "Creating filesystem...\nPlease wait", "Creating filesystem...",
     "Failed to make filesystem: %s", "Filesystem was successfully created", "/", true},
};

void reboot(Supervisor* supervisor) {
    mirt_hal_nvm_reset();
    MIRT_LOG_I(SUPERVISOR_TAG, "Rebooting...");
    // Waits 100 ms between the log line and the reboot request.
    mirt_delay_ms(kRebootDelayMs);
    power_reboot(supervisor->power, PowerRebootNormal);
}

void run(Supervisor* supervisor, const OkAction& action) {
    supervisor_gui_set_texts(supervisor, action.front_text, action.back_text);
    MIRT_LOG_I(SUPERVISOR_TAG, "%s", action.started);
    // A failure is only logged; the caller reboots either way.
    const FS_Error error = action.whole_medium
                               ? storage_sd_make_filesystem(supervisor->storage, action.path)
                               : storage_sd_format(supervisor->storage, action.path);
    if (error != FSE_OK) {
        mirt_log_print_format(MirtLogLevelError, SUPERVISOR_TAG, action.failed,
                              storage_error_get_desc(error));
    } else {
        MIRT_LOG_I(SUPERVISOR_TAG, "%s", action.done);
    }
}

}  // namespace

void supervisor_run_ok_action(Supervisor* supervisor, SupervisorOkAction action) {
    for (const OkAction& candidate : kActions) {
        // Rows are matched by action, and each action has at most one row, so at most one run and
        // one reboot happen per call.
        if (candidate.action != action) continue;
        run(supervisor, candidate);
        reboot(supervisor);
    }
}
