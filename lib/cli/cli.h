// The command registry: named commands shared by every shell, and the helpers commands use to
// read their arguments and to notice Ctrl+C.
#pragma once

#include <cstddef>
#include <cstdint>

#include "containers/pipe/pipe.h"
#include "mirt/core/string.h"

// Name of the record that holds the system's registry.
#define RECORD_CLI "cli"

typedef enum : uint8_t {
    CliCommandFlagDefault = 0,
    CliCommandFlagParallelSafe = 1,
    CliCommandFlagInsomniaSafe = 2,
    // The command thread does not get the pipe as stdio; the command uses the pipe directly.
    CliCommandFlagDontAttachStdio = 4,
    // Run inside the shell's own thread instead of a new one.
    CliCommandFlagUseShellThread = 8,
    CliCommandFlagExternal = 16,
} CliCommandFlag;

// `args` is the rest of the line after the first space (possibly empty); the command may
// consume it.
typedef void (*CliCommandExecuteCallback)(PipeSide* pipe, MirtString* args, void* context);

typedef struct {
    void* context;
    CliCommandExecuteCallback execute_callback;
    CliCommandFlag flags;
    size_t stack_depth;  // bytes: the stack of the thread that runs the command
} CliRegistryCommand;

// One registered command. The registry keeps its entries sorted by name; that is the order of
// `help` and of completion.
typedef struct {
    MirtString* name;
    CliRegistryCommand command;
} CliRegistryEntry;

typedef struct {
    CliRegistryEntry* items;
    size_t count;
    size_t capacity;
} CliRegistryCommands;

typedef struct CliRegistry CliRegistry;

constexpr size_t CLI_COMMAND_DEFAULT_STACK_SIZE = 4096;

CliRegistry* cli_registry_alloc();
void cli_registry_free(CliRegistry* registry);

// Stack 4096 bytes.
void cli_registry_add_command(CliRegistry* registry, const char* name, CliCommandFlag flags,
                              CliCommandExecuteCallback callback, void* context);
// Crashes on a null registry, name or callback, a name with a space, or UseShellThread combined
// with DontAttachStdio. An entry of the same name is replaced.
void cli_registry_add_command_ex(CliRegistry* registry, const char* name, CliCommandFlag flags,
                                 CliCommandExecuteCallback callback, void* context,
                                 size_t stack_size);
// The name is trimmed and each space replaced by "_" first; absent names are ignored.
void cli_registry_delete_command(CliRegistry* registry, const char* name);
bool cli_registry_get_command(CliRegistry* registry, const MirtString* name,
                              CliRegistryCommand* out);

// Start-up hook (the system's start-up table): creates the system's registry as record "cli".
// The commands arrive through their owners' registration (cli_commands_on_system_start, the
// services' own commands); each waits for the record.
void cli_on_system_start();

// Iteration: hold the lock while walking the commands.
void cli_registry_lock(CliRegistry* registry);
void cli_registry_unlock(CliRegistry* registry);
CliRegistryCommands* cli_registry_get_commands(CliRegistry* registry);

// True when the pipe is broken, or when a byte is waiting and it is ETX (the byte is consumed).
// Long-running commands poll it to stop on Ctrl+C.
bool cli_is_pipe_broken_or_is_etx_next_char(PipeSide* pipe);

// Prints "<cmd>: illegal option -- <arg>\r\nusage: <cmd> <usage>".
void cli_print_usage(const char* cmd, const char* usage, const char* arg);

// Argument parsing. Trimming removes spaces, tabs, CR and LF at both ends.
// Characters up to the first space, or all.
size_t args_get_first_word_length(const MirtString* args);
// The first word as a decimal signed 32-bit number; on success the word is removed and the rest
// trimmed.
bool args_read_int_and_trim(MirtString* args, int32_t* value);
bool args_read_string_and_trim(MirtString* args, MirtString* word);
// A word in double quotes may contain spaces; it is returned without the quotes.
bool args_read_probably_quoted_string_and_trim(MirtString* args, MirtString* word);
