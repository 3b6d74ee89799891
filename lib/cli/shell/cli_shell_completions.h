// Tab completion of command names, with a selectable list under the line.
#pragma once

#include "cli/shell/cli_shell_i.h"

struct CliShellCompletions {
    CliRegistry** registries;
    CliShell* shell;
    CliShellLine* line;
    MirtString** variants;  // candidate names
    size_t variants_count;
    size_t selected;
    bool is_displaying;
};

CliShellCompletions* cli_shell_completions_alloc(CliRegistry** registries, CliShell* shell,
                                                 CliShellLine* line);
void cli_shell_completions_free(CliShellCompletions* completions);
// Redraws an open list (after the prompt line was redrawn).
void cli_shell_completions_render(CliShellCompletions* completions);

extern const CliShellKeyComboSet cli_shell_completions_key_combo_set;
