// The warning set: the lowest active warning is the one shown, and each warning's keys and OK
// action.
#include <gtest/gtest.h>

#include "applications/services/supervisor/supervisor.h"

namespace {

// Each case pairs a bitmask with the warning expected to be shown. The cases cover the empty set,
// single bits, and pairs where the lower type must beat the higher one. They also cover 0x7F,
// where every one of the seven types is set and the first type wins.
TEST(SupervisorWarnings, LowestActiveWarningIsShown) {
    const struct {
        uint32_t set;
        SupervisorWarningType shown;
    } cases[] = {
        {0, SupervisorWarningTypeCount},
        {1u << SupervisorWarningTypeBatteryLow, SupervisorWarningTypeBatteryLow},
        {(1u << SupervisorWarningTypeBatteryLow) | (1u << SupervisorWarningTypeBatteryCritical),
         SupervisorWarningTypeBatteryCritical},
        {(1u << SupervisorWarningTypeIntercomError) | (1u << SupervisorWarningTypeBatteryNotReady),
         SupervisorWarningTypeBatteryNotReady},
        {1u << SupervisorWarningTypeIntercomError, SupervisorWarningTypeIntercomError},
        {0x7Fu, SupervisorWarningTypeBatteryNotReady},
        {(1u << SupervisorWarningTypeStorageNoExternal) | (1u << SupervisorWarningTypeBatteryLow),
         SupervisorWarningTypeStorageNoExternal},
    };
    // Streaming the mask makes a failing case identifiable in the output.
    for (const auto& c : cases) EXPECT_EQ(supervisor_warning_shown(c.set), c.shown) << c.set;
}

// Walks the whole table in enum order. The three storage warnings and the intercom error lock
// input while the two battery charge warnings do not. Only the storage warnings carry a format
// action, each its own.
TEST(SupervisorWarnings, KeysAndOkActions) {
    const struct {
        SupervisorWarningType type;
        bool locks;
        SupervisorOkAction action;
        const char* front;
    } cases[] = {
        {SupervisorWarningTypeBatteryNotReady, true, SupervisorOkActionNone,
         "Battery not present\nConnect battery"},
        {SupervisorWarningTypeBatteryCritical, false, SupervisorOkActionNone,
         "Connect charger\nPower off in 30 sec."},
        {SupervisorWarningTypeStorageNoPartitions, true, SupervisorOkActionMakeFilesystem,
         "No partitions\nPress OK to format"},
        {SupervisorWarningTypeStorageNoBackup, true, SupervisorOkActionFormatBackup,
         "Backup corrupted\nPress OK to format"},
        {SupervisorWarningTypeStorageNoExternal, true, SupervisorOkActionFormatMain,
         "Partition corrupted\nPress OK to format"},
        {SupervisorWarningTypeBatteryLow, false, SupervisorOkActionNone, "Battery low"},
        {SupervisorWarningTypeIntercomError, true, SupervisorOkActionNone,
         "Intercom error\nUpdate firmware"},
    };
    for (const auto& c : cases) {
        // The returned pointer refers to the static table, so nothing is freed.
        const SupervisorWarning* warning = supervisor_warning_get(c.type);
        EXPECT_EQ(warning->locks_input, c.locks) << (int)c.type;
        EXPECT_EQ(warning->ok_action, c.action) << (int)c.type;
        EXPECT_STREQ(warning->front_text, c.front) << (int)c.type;
    }
}

}  // namespace
