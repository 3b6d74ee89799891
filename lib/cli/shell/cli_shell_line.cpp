// Line editing: VT100 output for every key of the line key set, and the history.
#include "cli/shell/cli_shell_line.h"

#include <cctype>

#include "mirt/core/check.h"
#include "mirt/core/memmgr.h"
#include "mirt/core/stdio.h"

namespace {

// Word movement and deletion stop where the class changes.
enum class CharClass { Word, Space, Other };

CharClass char_class(char c) {
    if (isalnum(static_cast<unsigned char>(c)) || c == '_') return CharClass::Word;
    if (c == ' ') return CharClass::Space;
    return CharClass::Other;
}

CliShellLine* as_line(void* context) {
    return static_cast<CliShellLine*>(context);
}

// Slot 0 is the line being edited. Slots 1 and up hold earlier commands, newest first, and
// history_entries is never below 1.
MirtString* editing(CliShellLine* line) {
    return line->history[0];
}

size_t prompt_length(CliShellLine* line) {
    return cli_shell_prompt_length(line->shell);
}

// Start of the run of characters of the class of the one before `position`.
size_t word_start_left(const MirtString* text, size_t position) {
    if (position == 0) return 0;
    const CharClass cls = char_class(mirt_string_get_char(text, position - 1));
    while (position > 0 && char_class(mirt_string_get_char(text, position - 1)) == cls) position--;
    return position;
}

// End of the run of characters of the class of the one at `position`.
size_t word_end_right(const MirtString* text, size_t position) {
    const size_t size = mirt_string_size(text);
    if (position >= size) return size;
    const CharClass cls = char_class(mirt_string_get_char(text, position));
    while (position < size && char_class(mirt_string_get_char(text, position)) == cls) position++;
    return position;
}

// Records the new position and moves the terminal cursor to its 1-based column after the prompt.
void move_cursor_to(CliShellLine* line, size_t position) {
    line->line_position = position;
    mirt_printf("\033[%zuG", prompt_length(line) + position + 1);
    mirt_flush();
}

// Discards only the edited line and returns to it from any browsed entry; older entries stay as
// they are.
bool action_ctrl_c(CliKeyCombo, void* context) {
    CliShellLine* line = as_line(context);
    mirt_string_reset(editing(line));
    line->line_position = 0;
    line->history_position = 0;
    mirt_printf("^C");
    cli_shell_print_prompt(line->shell);
    return true;
}

// Runs "exit" through the normal lookup, so a main-registry "exit" would run before the built-in.
bool action_ctrl_d(CliKeyCombo, void* context) {
    CliShellLine* line = as_line(context);
    line->about_to_exit = true;
    mirt_printf("^D");
    mirt_flush();
    MirtString* command = mirt_string_alloc_set_str("exit");
    cli_shell_execute_command(line->shell, command);
    mirt_string_free(command);
    return true;
}

bool action_enter(CliKeyCombo, void* context) {
    CliShellLine* line = as_line(context);
    MirtString* shown = cli_shell_line_get_selected(line);
    // Trims in place, which changes the browsed history entry when one is shown.
    mirt_string_trim(shown);
    if (mirt_string_empty(shown)) {
        mirt_string_reset(editing(line));
        line->line_position = 0;
        line->history_position = 0;
        cli_shell_print_prompt(line->shell);
        return true;
    }

    MirtString* command = mirt_string_alloc_set(shown);
    // When browsing, the shown entry is the chosen one. When typing, an identical older entry is
    // searched for. Either way the command is moved to the front rather than stored twice.
    size_t chosen = line->history_position;
    if (chosen == 0) {
        for (size_t i = 1; i < line->history_entries; i++) {
            if (mirt_string_equal(line->history[i], command)) {
                chosen = i;
                break;
            }
        }
    }
    // Example: with slots [edit, "a", "b", "c"] and "b" run, "b" leaves slot 2 and becomes slot 0,
    // giving [b, "a", "c"]. The shift below then gives [new, "b", "a", "c"].
    if (chosen > 0) {
        // The chosen older entry leaves its place and becomes the edited line.
        MirtString* entry = line->history[chosen];
        for (size_t i = chosen; i + 1 < line->history_entries; i++) {
            line->history[i] = line->history[i + 1];
        }
        line->history_entries--;
        line->history[line->history_entries] = nullptr;
        mirt_string_free(line->history[0]);
        line->history[0] = entry;
    }
    // When the history is full, the oldest entry is dropped so the shift below stays inside the
    // slots.
    if (line->history_entries == CLI_SHELL_HISTORY_SLOTS) {
        mirt_string_free(line->history[CLI_SHELL_HISTORY_SLOTS - 1]);
        line->history[CLI_SHELL_HISTORY_SLOTS - 1] = nullptr;
        line->history_entries--;
    }
    // Everything moves down one slot, the run command lands in slot 1, and a fresh empty slot 0 is
    // created.
    for (size_t i = line->history_entries; i > 0; i--) line->history[i] = line->history[i - 1];
    line->history[0] = mirt_string_alloc();
    line->history_entries++;

    line->line_position = 0;
    line->history_position = 0;
    mirt_printf("\r\n");
    mirt_flush();
    cli_shell_execute_command(line->shell, command);
    mirt_string_free(command);
    // No prompt is printed once `exit` has run.
    if (!line->about_to_exit) cli_shell_print_prompt(line->shell);
    return true;
}

// No redraw when the position is unchanged. Otherwise the whole prompt line is reprinted and the
// cursor ends after the text.
void show_history_entry(CliShellLine* line, size_t position) {
    if (position == line->history_position) return;
    line->history_position = position;
    MirtString* prompt = cli_shell_prompt_alloc(line->shell);
    MirtString* shown = cli_shell_line_get_selected(line);
    mirt_printf("\033[1G%s%s\033[0K", mirt_string_get_cstr(prompt), mirt_string_get_cstr(shown));
    mirt_flush();
    mirt_string_free(prompt);
    line->line_position = mirt_string_size(shown);
}

bool action_up(CliKeyCombo, void* context) {
    CliShellLine* line = as_line(context);
    size_t position = line->history_position + 1;
    // Clamps at the oldest entry. With only the edited slot, the position stays 0 and nothing is
    // redrawn.
    if (position > line->history_entries - 1) position = line->history_entries - 1;
    show_history_entry(line, position);
    return true;
}

bool action_down(CliKeyCombo, void* context) {
    CliShellLine* line = as_line(context);
    // Moves toward newer entries and stops at the edited slot.
    if (line->history_position > 0) show_history_entry(line, line->history_position - 1);
    return true;
}

bool action_left(CliKeyCombo, void* context) {
    CliShellLine* line = as_line(context);
    if (line->line_position > 0) {
        line->line_position--;
        mirt_printf("\033[1D");
        mirt_flush();
    }
    return true;
}

bool action_right(CliKeyCombo, void* context) {
    CliShellLine* line = as_line(context);
    if (line->line_position < mirt_string_size(cli_shell_line_get_selected(line))) {
        line->line_position++;
        mirt_printf("\033[1C");
        mirt_flush();
    }
    return true;
}

bool action_home(CliKeyCombo, void* context) {
    move_cursor_to(as_line(context), 0);
    return true;
}

bool action_end(CliKeyCombo, void* context) {
    CliShellLine* line = as_line(context);
    move_cursor_to(line, mirt_string_size(cli_shell_line_get_selected(line)));
    return true;
}

// At position 0 the terminal bell rings. Otherwise, for "abc" with the cursor at 2, the text
// becomes "ac" with the cursor at 1. The code prints the tail "c", clears, and moves 1 column
// back.
bool action_backspace(CliKeyCombo, void* context) {
    CliShellLine* line = as_line(context);
    cli_shell_line_ensure_not_overwriting_history(line);
    if (line->line_position == 0) {
        mirt_putchar(CliKeyBell);
        mirt_flush();
        return true;
    }
    MirtString* text = editing(line);
    line->line_position--;
    mirt_string_replace_at(text, line->line_position, 1, "");
    const char* rest = mirt_string_get_cstr(text) + line->line_position;
    const size_t rest_length = mirt_string_size(text) - line->line_position;
    mirt_printf("\033[1D%s\033[0K", rest);
    if (rest_length) mirt_printf("\033[%zuD", rest_length);
    mirt_flush();
    return true;
}

// Clears the screen and the scrollback, homes the cursor, then redraws the prompt and the line
// with the cursor at its position.
bool action_clear_screen(CliKeyCombo, void* context) {
    CliShellLine* line = as_line(context);
    MirtString* prompt = cli_shell_prompt_alloc(line->shell);
    mirt_printf("\033[2J\033[3J\033[1;1H%s%s\033[%zuG", mirt_string_get_cstr(prompt),
                mirt_string_get_cstr(cli_shell_line_get_selected(line)),
                mirt_string_size(prompt) + line->line_position + 1);
    mirt_flush();
    mirt_string_free(prompt);
    return true;
}

bool action_word_left(CliKeyCombo, void* context) {
    CliShellLine* line = as_line(context);
    move_cursor_to(line, word_start_left(cli_shell_line_get_selected(line), line->line_position));
    return true;
}

bool action_word_right(CliKeyCombo, void* context) {
    CliShellLine* line = as_line(context);
    move_cursor_to(line, word_end_right(cli_shell_line_get_selected(line), line->line_position));
    return true;
}

// Removes from the start of the run before the cursor up to the cursor. After "ab  " only the
// spaces go.
bool action_delete_word(CliKeyCombo, void* context) {
    CliShellLine* line = as_line(context);
    cli_shell_line_ensure_not_overwriting_history(line);
    MirtString* text = editing(line);
    const size_t start = word_start_left(text, line->line_position);
    mirt_string_replace_at(text, start, line->line_position - start, "");
    line->line_position = start;
    const size_t column = prompt_length(line) + start + 1;
    mirt_printf("\033[%zuG%s\033[0K\033[%zuG", column, mirt_string_get_cstr(text) + start, column);
    mirt_flush();
    return true;
}

// Fallback for keys without a record. Only unmodified printable ASCII is inserted; others are
// declined and so ignored. A full line rings the bell. A mid-line insert uses terminal insert mode
// so the rest of the line shifts right.
bool action_insert(CliKeyCombo combo, void* context) {
    if (combo.modifiers != CliModKeyNo || combo.key < 0x20 || combo.key > 0x7E) return false;
    CliShellLine* line = as_line(context);
    cli_shell_line_ensure_not_overwriting_history(line);
    MirtString* text = editing(line);
    if (mirt_string_size(text) >= CLI_SHELL_LINE_MAX) {
        mirt_putchar(CliKeyBell);
        mirt_flush();
        return true;
    }
    const char c = static_cast<char>(combo.key);
    if (line->line_position == mirt_string_size(text)) {
        mirt_string_push_back(text, c);
        mirt_putchar(c);
    } else {
        const char inserted[2] = {c, 0};
        mirt_string_replace_at(text, line->line_position, 0, inserted);
        mirt_printf("\033[4h%c\033[4l", c);
    }
    mirt_flush();
    line->line_position++;
    return true;
}

// ETX, EOT, ETB and FF are Ctrl+C, Ctrl+D, Ctrl+W and Ctrl+L. Backspace and DEL both delete before
// the cursor.
constexpr CliShellKeyComboRecord kLineRecords[] = {
    {{CliModKeyNo, CliKeyETX}, action_ctrl_c},
    {{CliModKeyNo, CliKeyEOT}, action_ctrl_d},
    {{CliModKeyNo, CliKeyCR}, action_enter},
    {{CliModKeyNo, CliKeyUp}, action_up},
    {{CliModKeyNo, CliKeyDown}, action_down},
    {{CliModKeyNo, CliKeyLeft}, action_left},
    {{CliModKeyNo, CliKeyRight}, action_right},
    {{CliModKeyNo, CliKeyHome}, action_home},
    {{CliModKeyNo, CliKeyEnd}, action_end},
    {{CliModKeyNo, CliKeyBackspace}, action_backspace},
    {{CliModKeyNo, CliKeyDEL}, action_backspace},
    {{CliModKeyNo, CliKeyFF}, action_clear_screen},
    {{CliModKeyCtrl, CliKeyLeft}, action_word_left},
    {{CliModKeyCtrl, CliKeyRight}, action_word_right},
    {{CliModKeyNo, CliKeyETB}, action_delete_word},
};

}  // namespace

const CliShellKeyComboSet cli_shell_line_key_combo_set = {
    action_insert, MIRT_ARRAY_SIZE(kLineRecords), kLineRecords};

// Starts with one empty edited slot, the minimum the history keeps.
CliShellLine* cli_shell_line_alloc(CliShell* shell) {
    mirt_check(shell);
    CliShellLine* line = mirt_new_zeroed<CliShellLine>();
    line->shell = shell;
    line->history[0] = mirt_string_alloc();
    line->history_entries = 1;
    return line;
}

void cli_shell_line_free(CliShellLine* line) {
    mirt_check(line);
    for (size_t i = 0; i < line->history_entries; i++) mirt_string_free(line->history[i]);
    mirt_free(line);
}

// The shown line, which is an older entry while history is browsed.
MirtString* cli_shell_line_get_selected(CliShellLine* line) {
    mirt_check(line);
    return line->history[line->history_position];
}

// Every change to the text must follow this call, so browsed entries are copied into slot 0 and
// never changed in place.
void cli_shell_line_ensure_not_overwriting_history(CliShellLine* line) {
    mirt_check(line);
    if (line->history_position == 0) return;
    mirt_string_set(line->history[0], line->history[line->history_position]);
    line->history_position = 0;
}

size_t cli_shell_line_get_position(CliShellLine* line) {
    mirt_check(line);
    return line->line_position;
}

// Performs no bounds check; callers keep the position within the text size.
void cli_shell_line_set_position(CliShellLine* line, size_t position) {
    mirt_check(line);
    line->line_position = position;
}

// Read by Enter handling to skip the prompt after the command.
void cli_shell_line_set_about_to_exit(CliShellLine* line) {
    mirt_check(line);
    line->about_to_exit = true;
}
