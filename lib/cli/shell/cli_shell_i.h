// Internals shared by the shell's units (thread, line editor, completions).
#pragma once

#include "cli/shell/cli_ansi.h"
#include "cli/shell/cli_shell.h"
#include "mirt/core/api_lock.h"
#include "mirt/core/event_loop.h"
#include "mirt/core/event_loop_timer.h"
#include "mirt/core/message_queue.h"
#include "mirt/core/thread.h"

typedef struct CliShellLine CliShellLine;
typedef struct CliShellCompletions CliShellCompletions;

constexpr size_t CLI_SHELL_STACK_SIZE = 4096;
constexpr size_t CLI_SHELL_REGISTRY_MAIN = 0;
constexpr size_t CLI_SHELL_REGISTRY_BUILTIN = 1;
constexpr size_t CLI_SHELL_REGISTRIES = 2;

typedef enum : uint8_t {
    CliShellApiRequestTypeNotification = 0,
} CliShellApiRequestType;

typedef struct {
    CliShellApiRequestType type;
    MirtApiLock api_lock;
    MirtString* notification;
} CliShellApiRequest;

struct CliShell {
    CliShellMotd motd;
    void* callback_context;
    bool free_pipe_on_exit;
    CliRegistry* registries[CLI_SHELL_REGISTRIES];
    const CliCommandExternalConfig* ext_config;
    MirtThread* thread;
    MirtString* prompt;  // null when none
    MirtMessageQueue* api_queue;
    MirtEventLoop* event_loop;
    CliAnsiParser ansi_parser;
    MirtEventLoopTimer* ansi_parsing_timer;
    CliShellCompletions* completions;
    CliShellLine* line;
    PipeSide* pipe;
};

// A key action returns true when it consumed the key.
typedef bool (*CliShellKeyComboAction)(CliKeyCombo combo, void* context);

typedef struct {
    CliKeyCombo combo;
    CliShellKeyComboAction action;
} CliShellKeyComboRecord;

typedef struct {
    CliShellKeyComboAction fallback;
    size_t count;
    const CliShellKeyComboRecord* records;
} CliShellKeyComboSet;

// The first record matching exactly runs; otherwise the fallback. True when consumed.
bool cli_shell_key_combo_set_handle(const CliShellKeyComboSet* set, CliKeyCombo combo,
                                    void* context);

// The prompt as printed ("%s>: ").
MirtString* cli_shell_prompt_alloc(CliShell* shell);
size_t cli_shell_prompt_length(CliShell* shell);
// "\r\n" and the prompt.
void cli_shell_print_prompt(CliShell* shell);
// Runs one command line (name, space, arguments).
void cli_shell_execute_command(CliShell* shell, const MirtString* command);
