// The line editor of a shell: the line being edited, history of the last commands, cursor.
#pragma once

#include "cli/shell/cli_shell_i.h"

constexpr size_t CLI_SHELL_HISTORY_SLOTS = 10;
// Longest line the editor keeps; further characters ring the bell and are dropped.
constexpr size_t CLI_SHELL_LINE_MAX = 4096;

struct CliShellLine {
    size_t history_position;  // index of the entry shown; 0 = the line being edited
    size_t line_position;     // cursor column within the line, characters
    // Slot 0 is the line being edited, slots 1.. the previous commands, newest first.
    MirtString* history[CLI_SHELL_HISTORY_SLOTS];
    size_t history_entries;  // slots in use, 1..10
    CliShell* shell;
    bool about_to_exit;
};

CliShellLine* cli_shell_line_alloc(CliShell* shell);
void cli_shell_line_free(CliShellLine* line);
// The entry shown (the edited line or a browsed history entry).
MirtString* cli_shell_line_get_selected(CliShellLine* line);
// Copies a browsed entry into the editing slot and returns to it.
void cli_shell_line_ensure_not_overwriting_history(CliShellLine* line);
size_t cli_shell_line_get_position(CliShellLine* line);
void cli_shell_line_set_position(CliShellLine* line, size_t position);
void cli_shell_line_set_about_to_exit(CliShellLine* line);

extern const CliShellKeyComboSet cli_shell_line_key_combo_set;
