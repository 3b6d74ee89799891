// Registration of the commands, the built-in table and their start-up hook.
#include "applications/services/cli_commands_common/cli_commands.h"

#include "applications/services/display_cli/display_cli.h"
#include "applications/services/loader/loader_cli.h"
#include "mirt/core/check.h"
#include "mirt/core/record.h"
#include "mirt_hal/nvm.h"

namespace {

// Flags for the device and debug-only commands; the table rows carry their own flags.
constexpr CliCommandFlag kDeviceFlags = CliCommandFlagParallelSafe;

// Device commands, registered before the table, in this order.
const struct {
    const char* name;
    CliCommandExecuteCallback callback;
} kDeviceCommands[] = {
    {"device_info", cli_command_device_info},
    {"sysctl", cli_command_sysctl},
    {"date", cli_command_date},
    {"display", cli_command_display},
};

// Commands that exist only while the Debug flag is set.
const struct {
    const char* name;
    CliCommandExecuteCallback callback;
} kDebugCommands[] = {
    {"gpio", cli_command_gpio},
};

}  // namespace

// Each row is registered with its own stack size through cli_registry_add_command_ex. The tests
// expect every row at 2048 with the default flags.
const TarvoInternalCommandApplication TARVO_CLI_COMMANDS[] = {
    {cli_command_log, "log", 2048, CliCommandFlagDefault},
    {cli_command_free, "free", 2048, CliCommandFlagDefault},
    {cli_command_uptime, "uptime", 2048, CliCommandFlagDefault},
    {cli_command_echo, "echo", 2048, CliCommandFlagDefault},
    {cli_command_free_blocks, "free_blocks", 2048, CliCommandFlagDefault},
    {loader_cli_command, "loader", 2048, CliCommandFlagDefault},
    {cli_command_top, "top", 2048, CliCommandFlagDefault},
};
// Exported next to the array because the header declares the array without a size, so other files
// cannot count its rows themselves.
const size_t TARVO_CLI_COMMANDS_COUNT = MIRT_ARRAY_SIZE(TARVO_CLI_COMMANDS);

void cli_commands_init(CliRegistry* registry) {
    mirt_check(registry);
    // These go through cli_registry_add_command, which takes no stack size, so they get the
    // registry's default depth; the tests expect 4096.
    for (const auto& command : kDeviceCommands) {
        cli_registry_add_command(registry, command.name, kDeviceFlags, command.callback, nullptr);
    }
    for (size_t i = 0; i < TARVO_CLI_COMMANDS_COUNT; i++) {
        const TarvoInternalCommandApplication& row = TARVO_CLI_COMMANDS[i];
        cli_registry_add_command_ex(registry, row.name, row.flags, row.callback, nullptr,
                                    row.stack_size);
    }
}

// Called at start-up and again by "sysctl debug" after each change, so the debug-only commands
// follow the flag as it currently stands. Adding while the flag is set and deleting while it is
// clear happen on every call, not only when the flag changes.
void cli_command_update_debug_mode() {
    CliRegistry* registry = static_cast<CliRegistry*>(mirt_record_open(RECORD_CLI));
    const bool debug = mirt_hal_nvm_is_flag_set(MirtHalNvmFlagDebug);
    for (const auto& command : kDebugCommands) {
        if (!command.name) continue;
        if (debug) {
            cli_registry_add_command(registry, command.name, kDeviceFlags, command.callback,
                                     nullptr);
        } else {
            cli_registry_delete_command(registry, command.name);
        }
    }
    mirt_record_close(RECORD_CLI);
}

void cli_commands_on_system_start() {
    CliRegistry* registry = static_cast<CliRegistry*>(mirt_record_open(RECORD_CLI));
    // The record is closed before cli_command_update_debug_mode runs, because that function opens
    // it again on its own.
    cli_commands_init(registry);
    mirt_record_close(RECORD_CLI);
    cli_command_update_debug_mode();
}
