// The warnings: texts, whether they hold the keys, and their OK actions.
#include "applications/services/supervisor/supervisor.h"
#include "mirt/core/check.h"

namespace {

// Indexed directly by SupervisorWarningType, so the entries must stay in the enum's order. Each
// entry holds the short front text, a longer second text, whether the warning locks input, and the
// action that OK runs.
const SupervisorWarning kWarnings[SupervisorWarningTypeCount] = {
    {"Battery not present\nConnect battery", "Battery not present\nPlease connect battery\n>_<",
     true, SupervisorOkActionNone},
    {"Connect charger\nPower off in 30 sec.",
     "Battery critical\nPlease connect charger\nPower off in 30 sec.", false,
     SupervisorOkActionNone},
    {"No partitions\nPress OK to format",
     "Incorrect partitions\nPress OK to format\nDevice will reboot", true,
     SupervisorOkActionMakeFilesystem},
    {"Backup corrupted\nPress OK to format",
     "Backup partition corrupted\nPress OK to format\nDevice will reboot", true,
     SupervisorOkActionFormatBackup},
    {"Partition corrupted\nPress OK to format",
     "Main partition corrupted\nPress OK to format\nDevice will reboot", true,
     SupervisorOkActionFormatMain},
    {"Battery low", "Battery low", false, SupervisorOkActionNone},
    {"Intercom error\nUpdate firmware", "Intercom error\nPlease update firmware", true,
     SupervisorOkActionNone},
};

}  // namespace

// Scans bit positions from 0 upward and returns the first set bit, so lower-numbered types win.
// For example, with BatteryLow and BatteryCritical both set, BatteryCritical comes first in the
// enum and is returned. Bits at or above SupervisorWarningTypeCount are never looked at.
SupervisorWarningType supervisor_warning_shown(uint32_t warnings) {
    for (uint8_t type = 0; type < SupervisorWarningTypeCount; type++) {
        // The shift stays in range because type is below SupervisorWarningTypeCount.
        if (warnings & (1u << type)) return static_cast<SupervisorWarningType>(type);
    }
    // The count serves as the "nothing to show" result when no known bit is set.
    return SupervisorWarningTypeCount;
}

const SupervisorWarning* supervisor_warning_get(SupervisorWarningType type) {
    // Guards the index before it is used on the fixed-size table.
    mirt_check(type < SupervisorWarningTypeCount);
    return &kWarnings[type];
}
