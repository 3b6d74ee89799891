// The commands every firmware registers in the "cli" registry, and the start-up hook that
// registers them.
#pragma once

#include <cstddef>

#include "cli/cli.h"

// One row of the built-in command table.
typedef struct {
    CliCommandExecuteCallback callback;
    const char* name;
    size_t stack_size;
    CliCommandFlag flags;
} TarvoInternalCommandApplication;

extern const TarvoInternalCommandApplication TARVO_CLI_COMMANDS[];
extern const size_t TARVO_CLI_COMMANDS_COUNT;

// Start-up hook: waits for the registry (record "cli", made by cli_on_system_start), registers
// the commands, applies the saved debug mode.
void cli_commands_on_system_start();
// Registers the device commands, then the built-in table.
void cli_commands_init(CliRegistry* registry);
// Adds the debug-only commands while the Debug flag is set, removes them otherwise.
void cli_command_update_debug_mode();

// The core commands.
void cli_command_log(PipeSide* pipe, MirtString* args, void* context);
void cli_command_top(PipeSide* pipe, MirtString* args, void* context);
void cli_command_free(PipeSide* pipe, MirtString* args, void* context);
void cli_command_free_blocks(PipeSide* pipe, MirtString* args, void* context);
void cli_command_uptime(PipeSide* pipe, MirtString* args, void* context);
void cli_command_echo(PipeSide* pipe, MirtString* args, void* context);
// Device commands.
void cli_command_device_info(PipeSide* pipe, MirtString* args, void* context);
void cli_command_sysctl(PipeSide* pipe, MirtString* args, void* context);
void cli_command_date(PipeSide* pipe, MirtString* args, void* context);
// Debug-only commands.
void cli_command_gpio(PipeSide* pipe, MirtString* args, void* context);
