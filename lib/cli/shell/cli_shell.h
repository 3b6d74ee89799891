// The shell: one per connected client, with its own thread and event loop, line editing with
// history and Tab completion, and command execution with the client's pipe as stdin/stdout.
#pragma once

#include "cli/cli.h"
#include "containers/pipe/pipe.h"
#include "mirt/core/string.h"

typedef struct CliShell CliShell;

// Prints the greeting.
typedef void (*CliShellMotd)(void* context);

// Where external commands would come from; every shell of this firmware gets null.
typedef struct {
    const char* search_directory;
    const char* fal_prefix;
    const char* appid;
} CliCommandExternalConfig;

// motd, pipe and registry must not be null. The "CliShell" thread is allocated, not started.
CliShell* cli_shell_alloc(CliShellMotd motd, void* context, PipeSide* pipe, CliRegistry* registry,
                          const CliCommandExternalConfig* ext_config);
void cli_shell_free(CliShell* shell);
// Only before the start.
void cli_shell_set_prompt(CliShell* shell, const char* prompt);
void cli_shell_free_pipe_on_exit(CliShell* shell);

void cli_shell_start(CliShell* shell);
void cli_shell_join(CliShell* shell);

// From another thread: prints `text` above the prompt line and waits until it is shown.
void cli_shell_notification_print(CliShell* shell, MirtString* text);
