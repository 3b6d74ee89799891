// Tab completion: candidates from both registries, shown three to a row under the line.
#include "cli/shell/cli_shell_completions.h"

#include "cli/shell/cli_shell_line.h"
#include "mirt/core/check.h"
#include "mirt/core/memmgr.h"
#include "mirt/core/stdio.h"

namespace {

// kColumnWidth must match the "%-30s" widths used when printing. Index i sits in row i/3+1 and
// column (i%3)*30+1; index 4, for example, is in row 2 at column 31.
constexpr size_t kColumns = 3;
constexpr int kColumnWidth = 30;

// is_command is true when the cursor is still inside the first word. start and length then cover
// that word up to the cursor.
struct Segment {
    bool is_command;
    size_t start;
    size_t length;
};

CliShellCompletions* as_completions(void* context) {
    return static_cast<CliShellCompletions*>(context);
}

// The line up to the cursor: a command name, or arguments (after the first word and a space).
Segment segment_of(CliShellCompletions* completions) {
    const MirtString* text = cli_shell_line_get_selected(completions->line);
    const size_t cursor = cli_shell_line_get_position(completions->line);
    size_t start = 0;
    while (start < cursor && mirt_string_get_char(text, start) == ' ') start++;
    for (size_t i = start; i < cursor; i++) {
        if (mirt_string_get_char(text, i) == ' ') return {false, 0, 0};
    }
    return {true, start, cursor - start};
}

// Also resets `selected`, so the next list starts on its first entry.
void clear_variants(CliShellCompletions* completions) {
    for (size_t i = 0; i < completions->variants_count; i++) {
        mirt_string_free(completions->variants[i]);
    }
    mirt_free(completions->variants);
    completions->variants = nullptr;
    completions->variants_count = 0;
    completions->selected = 0;
}

// Copies the matching names, so the list does not depend on the registries after they are
// unlocked. The array grows from 8 and doubles. Main names come before built-ins, and a name
// present in both registries appears twice.
void collect_variants(CliShellCompletions* completions, const MirtString* prefix) {
    clear_variants(completions);
    size_t capacity = 0;
    for (size_t r = 0; r < CLI_SHELL_REGISTRIES; r++) {
        CliRegistry* registry = completions->registries[r];
        cli_registry_lock(registry);
        CliRegistryCommands* commands = cli_registry_get_commands(registry);
        for (size_t i = 0; i < commands->count; i++) {
            if (!mirt_string_start_with(commands->items[i].name, prefix)) continue;
            if (completions->variants_count == capacity) {
                capacity = capacity ? capacity * 2 : 8;
                completions->variants = static_cast<MirtString**>(
                    mirt_realloc(completions->variants, capacity * sizeof(MirtString*)));
            }
            completions->variants[completions->variants_count++] =
                mirt_string_alloc_set(commands->items[i].name);
        }
        cli_registry_unlock(registry);
    }
}

// Ceiling division, so 7 variants give 3 rows. An empty list still takes one row for its "no
// completions" message.
size_t rows_of(const CliShellCompletions* completions) {
    if (completions->variants_count == 0) return 1;
    return (completions->variants_count + kColumns - 1) / kColumns;
}

// 1-based terminal column of the cursor on the prompt line.
size_t cursor_column(CliShellCompletions* completions) {
    return cli_shell_prompt_length(completions->shell) +
           cli_shell_line_get_position(completions->line) + 1;
}

// Replaces the command segment with `name` and puts the cursor after it.
void apply_variant(CliShellCompletions* completions, const Segment& segment,
                   const MirtString* name) {
    // A browsed history entry is first copied into the edited slot, so completion never changes
    // the stored entry.
    cli_shell_line_ensure_not_overwriting_history(completions->line);
    MirtString* text = cli_shell_line_get_selected(completions->line);
    mirt_string_replace_at(text, segment.start, segment.length, mirt_string_get_cstr(name));
    const size_t column = cli_shell_prompt_length(completions->shell) + segment.start + 1;
    // Redraws from the segment start to the end of the line and clears any tail left over from the
    // old name.
    mirt_printf("\033[%zuG%s\033[0K", column, mirt_string_get_cstr(text) + segment.start);
    cli_shell_line_set_position(completions->line, segment.start + mirt_string_size(name));
    mirt_printf("\033[%zuG", cursor_column(completions));
    mirt_flush();
}

// The list starts on the line below the prompt. The cursor goes down `row` lines to the entry's
// column, draws the entry and comes back up the same count. Index 4, for example, moves down 2
// lines to column 31.
void draw_variant(CliShellCompletions* completions, size_t index, bool highlighted) {
    const size_t row = index / kColumns + 1;
    const size_t column = (index % kColumns) * kColumnWidth + 1;
    mirt_printf("\033[%zuB\033[%zuG", row, column);
    if (highlighted) {
        mirt_printf("\033[7m%-30s\033[0m", mirt_string_get_cstr(completions->variants[index]));
    } else {
        mirt_printf("%-30s", mirt_string_get_cstr(completions->variants[index]));
    }
    mirt_printf("\033[%zuA\033[%zuG", row, cursor_column(completions));
    mirt_flush();
}

// Moves to the end of the text and erases from there to the end of the screen, which removes the
// list lines below. It then puts the cursor back and frees the variants.
void hide(CliShellCompletions* completions) {
    if (!completions->is_displaying) return;
    const MirtString* text = cli_shell_line_get_selected(completions->line);
    mirt_printf("\033[%zuG\033[0J\033[%zuG",
                cli_shell_prompt_length(completions->shell) + mirt_string_size(text) + 1,
                cursor_column(completions));
    mirt_flush();
    completions->is_displaying = false;
    clear_variants(completions);
}

// Wraps around: past the last entry goes to 0, and below 0 goes to the last. Callers ensure the
// list is non-empty. Only the old and new cells are redrawn.
void select_index(CliShellCompletions* completions, long index) {
    const long count = static_cast<long>(completions->variants_count);
    if (index >= count) index = 0;
    if (index < 0) index = count - 1;
    const size_t previous = completions->selected;
    completions->selected = static_cast<size_t>(index);
    if (previous == completions->selected) return;
    draw_variant(completions, previous, false);
    draw_variant(completions, completions->selected, true);
}

// With an open, non-empty list, Enter applies the selection instead of running the line. With an
// empty list, the list is closed and Enter is declined, so the line editor runs the line.
bool action_enter(CliKeyCombo, void* context) {
    CliShellCompletions* completions = as_completions(context);
    if (!completions->is_displaying) return false;
    if (completions->variants_count == 0) {
        hide(completions);
        return false;
    }
    const Segment segment = segment_of(completions);
    MirtString* name = mirt_string_alloc_set(completions->variants[completions->selected]);
    if (segment.is_command) apply_variant(completions, segment, name);
    mirt_string_free(name);
    hide(completions);
    return true;
}

bool action_up(CliKeyCombo, void* context) {
    CliShellCompletions* completions = as_completions(context);
    if (!completions->is_displaying) return false;
    if (completions->variants_count == 0) {
        hide(completions);
        return false;
    }
    // Worked cases for 7 variants in 3 rows. From 1, the column is (1+2)%3=0 and the index
    // 0+3*2=6. From 2, the index would be 7, which is past the end, so it becomes 4. From 0, the
    // index would be 8, which becomes 5.
    long index = static_cast<long>(completions->selected) - static_cast<long>(kColumns);
    if (index < 0) {
        // To the last row of the previous column; from the first column to the last one.
        const long column =
            (static_cast<long>(completions->selected % kColumns) + kColumns - 1) % kColumns;
        index = column + static_cast<long>(kColumns * (rows_of(completions) - 1));
        if (index >= static_cast<long>(completions->variants_count)) index -= kColumns;
    }
    select_index(completions, index);
    return true;
}

bool action_down(CliKeyCombo, void* context) {
    CliShellCompletions* completions = as_completions(context);
    if (!completions->is_displaying) return false;
    if (completions->variants_count == 0) {
        hide(completions);
        return false;
    }
    // For 7 variants: from 5, 8 is past the end, so the index becomes (2+1)%3=0. From 4, it
    // becomes (1+1)%3=2.
    long index = static_cast<long>(completions->selected + kColumns);
    if (index >= static_cast<long>(completions->variants_count)) {
        // To the first row of the next column; from the last column to the first one.
        index = static_cast<long>((completions->selected % kColumns + 1) % kColumns);
    }
    select_index(completions, index);
    return true;
}

// Left and Right move linearly through the list, wrapping at both ends through select_index.
bool step(CliShellCompletions* completions, long delta) {
    if (!completions->is_displaying) return false;
    if (completions->variants_count == 0) {
        hide(completions);
        return false;
    }
    select_index(completions, static_cast<long>(completions->selected) + delta);
    return true;
}

bool action_left(CliKeyCombo, void* context) {
    return step(as_completions(context), -1);
}

bool action_right(CliKeyCombo, void* context) {
    return step(as_completions(context), 1);
}

// Rows are separated by CRLF. The erase after printing removes leftovers of a longer earlier list,
// and the cursor then goes up rows_of lines to the prompt line. The list counts as displayed even
// when it is empty, so the next key hides the message.
void show(CliShellCompletions* completions) {
    mirt_printf("\n\r");
    if (completions->variants_count == 0) {
        mirt_printf("\033[31mno completions\033[0m");
    }
    for (size_t i = 0; i < completions->variants_count; i++) {
        if (i > 0 && i % kColumns == 0) mirt_printf("\r\n");
        if (i == completions->selected) {
            mirt_printf("\033[7m%-30s\033[0m", mirt_string_get_cstr(completions->variants[i]));
        } else {
            mirt_printf("%-30s", mirt_string_get_cstr(completions->variants[i]));
        }
    }
    mirt_printf("\033[0J\033[%zuA\033[%zuG", rows_of(completions), cursor_column(completions));
    mirt_flush();
    completions->is_displaying = true;
}

// With a list open, Tab acts like Right, or closes an empty list. Otherwise Tab is consumed
// without effect inside arguments. A single match is applied directly without a list. Zero or
// several matches are shown, and zero shows "no completions".
bool action_tab(CliKeyCombo combo, void* context) {
    CliShellCompletions* completions = as_completions(context);
    if (completions->is_displaying) {
        if (completions->variants_count == 0) {
            hide(completions);
            return true;
        }
        return action_right(combo, context);
    }
    const Segment segment = segment_of(completions);
    if (!segment.is_command) return true;
    MirtString* prefix = mirt_string_alloc();
    mirt_string_set_n(prefix, cli_shell_line_get_selected(completions->line), segment.start,
                      segment.length);
    collect_variants(completions, prefix);
    mirt_string_free(prefix);
    if (completions->variants_count == 1) {
        apply_variant(completions, segment, completions->variants[0]);
        clear_variants(completions);
    } else {
        show(completions);
    }
    return true;
}

bool action_esc(CliKeyCombo, void* context) {
    CliShellCompletions* completions = as_completions(context);
    if (!completions->is_displaying) return false;
    hide(completions);
    return true;
}

// Fallback for every key without a record: closes the list, then declines, so the key goes on to
// the line editor.
bool hide_if_open_and_continue_handling(CliKeyCombo, void* context) {
    hide(as_completions(context));
    return false;
}

// All records require no modifiers, so modified keys such as Ctrl+Left take the fallback.
constexpr CliShellKeyComboRecord kCompletionRecords[] = {
    {{CliModKeyNo, CliKeyCR}, action_enter},    {{CliModKeyNo, CliKeyUp}, action_up},
    {{CliModKeyNo, CliKeyDown}, action_down},   {{CliModKeyNo, CliKeyLeft}, action_left},
    {{CliModKeyNo, CliKeyRight}, action_right}, {{CliModKeyNo, CliKeyTab}, action_tab},
    {{CliModKeyNo, CliKeyEsc}, action_esc},
};

}  // namespace

const CliShellKeyComboSet cli_shell_completions_key_combo_set = {
    hide_if_open_and_continue_handling, MIRT_ARRAY_SIZE(kCompletionRecords), kCompletionRecords};

// Keeps the shell's registry array by pointer rather than copying it, so later changes to its
// slots are seen.
CliShellCompletions* cli_shell_completions_alloc(CliRegistry** registries, CliShell* shell,
                                                 CliShellLine* line) {
    mirt_check(registries);
    mirt_check(shell);
    mirt_check(line);
    CliShellCompletions* completions = mirt_new_zeroed<CliShellCompletions>();
    completions->registries = registries;
    completions->shell = shell;
    completions->line = line;
    return completions;
}

void cli_shell_completions_free(CliShellCompletions* completions) {
    mirt_check(completions);
    clear_variants(completions);
    mirt_free(completions);
}

// Called after print_notification has redrawn the prompt line, since the printed lines pushed the
// old list away.
void cli_shell_completions_render(CliShellCompletions* completions) {
    mirt_check(completions);
    if (completions->is_displaying) show(completions);
}
