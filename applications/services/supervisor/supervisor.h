// The supervisor: watches the battery, the co-processor link and the volumes, and lays a warning
// over both displays (System layer) above everything else. The lowest-numbered active warning is
// the one shown. Some warnings hold the keys; some offer an action on OK (formatting), which ends
// in a reboot.
#pragma once

#include <cstdint>

typedef enum : uint8_t {
    SupervisorWarningTypeBatteryNotReady = 0,
    SupervisorWarningTypeBatteryCritical = 1,
    SupervisorWarningTypeStorageNoPartitions = 2,
    SupervisorWarningTypeStorageNoBackup = 3,
    SupervisorWarningTypeStorageNoExternal = 4,
    SupervisorWarningTypeBatteryLow = 5,
    SupervisorWarningTypeIntercomError = 6,
    SupervisorWarningTypeCount = 7,
} SupervisorWarningType;

typedef enum : uint8_t {
    SupervisorOkActionNone = 0,
    SupervisorOkActionMakeFilesystem = 1,
    SupervisorOkActionFormatBackup = 2,
    SupervisorOkActionFormatMain = 3,
} SupervisorOkAction;

typedef struct {
    const char* front_text;
    const char* back_text;
    bool locks_input;
    SupervisorOkAction ok_action;
} SupervisorWarning;

// Service entry (thread "Supervisor").
int32_t supervisor_start(void* context);

// The warning shown for a set of active warnings (bit n = warning n): the lowest set bit, or
// SupervisorWarningTypeCount when none is active.
SupervisorWarningType supervisor_warning_shown(uint32_t warnings);
// The texts and behaviour of a warning; crashes for SupervisorWarningTypeCount and above.
const SupervisorWarning* supervisor_warning_get(SupervisorWarningType type);
