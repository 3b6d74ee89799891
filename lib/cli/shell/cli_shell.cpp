// The shell's thread: its event loop, input path, command execution, built-in commands and
// notifications from other threads.
#include "cli/shell/cli_shell.h"

#include "cli/shell/cli_shell_completions.h"
#include "cli/shell/cli_shell_i.h"
#include "cli/shell/cli_shell_line.h"
#include "mirt/core/check.h"
#include "mirt/core/log.h"
#include "mirt/core/memmgr.h"
#include "mirt/core/stdio.h"

#define TAG "CliShell"

namespace {

// Capacity of the notification request queue. Each caller of cli_shell_notification_print blocks
// until its request is handled, so the queue holds at most one request per waiting thread.
constexpr uint32_t kApiQueueLength = 4;
// Period of the one-shot ANSI timer, restarted on every input byte. When it expires with no byte
// pending, the parser may report a lone ESC as the Esc key.
constexpr uint32_t kAnsiTimeout = 10;

// Shown by `help` after the list.
constexpr const char* kDocsHint = "Read more: docs/cli.md in the firmware source";

// Lists the command names of both registries, green, 30 characters wide and three to a row,
// locking each registry while it is read. `printed` counts across both registries, so the rows
// continue over the boundary. For example, with 4 main and 2 built-in names, breaks come after the
// 3rd and the 6th name.
void builtin_help(PipeSide*, MirtString*, void* context) {
    CliShell* shell = static_cast<CliShell*>(context);
    mirt_printf("Available commands:\r\n\033[32m");
    size_t printed = 0;
    for (size_t r = 0; r < CLI_SHELL_REGISTRIES; r++) {
        CliRegistry* registry = shell->registries[r];
        cli_registry_lock(registry);
        CliRegistryCommands* commands = cli_registry_get_commands(registry);
        for (size_t i = 0; i < commands->count; i++) {
            mirt_printf("%-30s", mirt_string_get_cstr(commands->items[i].name));
            if (++printed % 3 == 0) mirt_printf("\r\n");
        }
        cli_registry_unlock(registry);
    }
    mirt_printf("\033[0m\r\n%s\r\n", kDocsHint);
    mirt_flush();
}

// Sets about_to_exit so the line editor prints no new prompt after this command. It then stops the
// loop, so mirt_event_loop_run in shell_thread returns and the teardown follows.
void builtin_exit(PipeSide*, MirtString*, void* context) {
    CliShell* shell = static_cast<CliShell*>(context);
    cli_shell_line_set_about_to_exit(shell->line);
    mirt_event_loop_stop(shell->event_loop);
}

// Completions see each key first, and a key they consume never reaches the line editor. Their
// fallback closes any open list and declines, so every key without a completion record ends up at
// the line editor. Unrecognized keys are dropped.
void handle_key(CliShell* shell, CliKeyCombo combo) {
    if (combo.key == CliKeyUnrecognized) return;
    if (cli_shell_key_combo_set_handle(&cli_shell_completions_key_combo_set, combo,
                                       shell->completions)) {
        return;
    }
    cli_shell_key_combo_set_handle(&cli_shell_line_key_combo_set, combo, shell->line);
}

// Handles exactly one byte per call. The timer is restarted before the byte is parsed, so an ESC
// with nothing after it is resolved by on_ansi_timeout.
void on_data_arrived(PipeSide*, void* context) {
    CliShell* shell = static_cast<CliShell*>(context);
    mirt_event_loop_timer_start(shell->ansi_parsing_timer, kAnsiTimeout);
    char c = 0;
    mirt_check(mirt_thread_stdin_read(&c, 1, MirtWaitForever) == 1);
    const CliAnsiParserResult result = cli_ansi_parser_feed(&shell->ansi_parser, c);
    if (result.is_done) handle_key(shell, result.result);
}

void on_pipe_broken(PipeSide* pipe, void* context) {
    CliShell* shell = static_cast<CliShell*>(context);
    // What the client sent before it went away is still handled first.
    if (pipe_bytes_available(pipe) == 0) mirt_event_loop_stop(shell->event_loop);
}

// Runs once per timer start, because the timer is one-shot.
void on_ansi_timeout(void* context) {
    CliShell* shell = static_cast<CliShell*>(context);
    // Bytes that already arrived were not "nothing": a slow loop turn does not cut a sequence.
    if (pipe_bytes_available(shell->pipe) > 0) return;
    const CliAnsiParserResult result = cli_ansi_parser_feed_timeout(&shell->ansi_parser);
    if (result.is_done) handle_key(shell, result.result);
}

// Prints each CRLF-separated line of `text` as "[label] line", clearing the rest of each terminal
// line. It then redraws the prompt and the shown line, and reopens any completion list. Because
// the loop runs while `start <= size`, an empty text prints one empty line and a trailing "\r\n"
// adds one. Example: for "a\r\n" (size 3), the first pass prints "a" and sets start to 3. The
// search from 3 fails, so end is 3 and an empty line is printed. Start then becomes 5 and the loop
// ends.
void print_notification(CliShell* shell, const MirtString* text) {
    const char* label = shell->prompt ? mirt_string_get_cstr(shell->prompt) : "notification";
    mirt_printf("\033[1G");
    MirtString* line = mirt_string_alloc();
    size_t start = 0;
    const size_t size = mirt_string_size(text);
    while (start <= size) {
        size_t end = mirt_string_search_str(text, "\r\n", start);
        if (end == MIRT_STRING_FAILURE) end = size;
        mirt_string_set_n(line, text, start, end - start);
        mirt_printf("\033[96m[%s]\033[0m %s\033[0m\033[0K\r\n", label, mirt_string_get_cstr(line));
        start = end + 2;
    }
    mirt_string_free(line);
    MirtString* prompt = cli_shell_prompt_alloc(shell);
    // Columns are 1-based. With prompt ">: " (3 characters) and the cursor at 2, the cursor goes
    // to column 6.
    mirt_printf("\033[1G%s%s\033[0K\033[%zuG", mirt_string_get_cstr(prompt),
                mirt_string_get_cstr(cli_shell_line_get_selected(shell->line)),
                mirt_string_size(prompt) + cli_shell_line_get_position(shell->line) + 1);
    mirt_string_free(prompt);
    mirt_flush();
    cli_shell_completions_render(shell->completions);
}

// Takes one request without waiting; only notifications are accepted. Unlocking releases the
// thread blocked in cli_shell_notification_print, which owns the text. The text therefore stays
// valid until this unlock.
void on_api_request(MirtEventLoopObject*, void* context) {
    CliShell* shell = static_cast<CliShell*>(context);
    CliShellApiRequest request;
    mirt_check(mirt_message_queue_get(shell->api_queue, &request, 0) == MirtStatusOk);
    mirt_check(request.type == CliShellApiRequestTypeNotification);
    print_notification(shell, request.notification);
    mirt_api_lock_unlock(request.api_lock);
}

// Makes the pipe this thread's stdio and routes the pipe's data and broken events into the loop
// with the shell as context. It runs at start and again after each command thread, because
// detach_pipe undoes it.
void install_pipe(CliShell* shell) {
    pipe_install_as_stdio(shell->pipe);
    pipe_attach_to_event_loop(shell->pipe, shell->event_loop);
    pipe_set_callback_context(shell->pipe, shell);
    pipe_set_data_arrived_callback(shell->pipe, on_data_arrived,
                                   static_cast<MirtEventLoopEvent>(0));
    pipe_set_broken_callback(shell->pipe, on_pipe_broken, static_cast<MirtEventLoopEvent>(0));
}

// Flushes first so output already written by the shell reaches the pipe. It then removes the pipe
// from the loop and clears this thread's stdio callbacks, so a command thread can take over the
// pipe.
void detach_pipe(CliShell* shell) {
    mirt_thread_stdout_flush();
    pipe_detach_from_event_loop(shell->pipe);
    mirt_thread_set_stdout_callback(nullptr, nullptr);
    mirt_thread_set_stdin_callback(nullptr, nullptr);
}

// The thread that runs one command with the client's pipe.
struct CommandRun {
    CliRegistryCommand command;
    PipeSide* pipe;
    // Owned by cli_shell_execute_command, which frees it after the join.
    MirtString* args;
};

// Installs the pipe as stdio unless the command opts out. It flushes before returning so the
// command's output is out before the shell reattaches the pipe.
int32_t command_thread(void* context) {
    CommandRun* run = static_cast<CommandRun*>(context);
    if (!(run->command.flags & CliCommandFlagDontAttachStdio)) pipe_install_as_stdio(run->pipe);
    run->command.execute_callback(run->pipe, run->args, run->command.context);
    mirt_thread_stdout_flush();
    return 0;
}

// If the pipe is already broken, nothing is built, and the pipe is freed only when that was
// requested. Otherwise the built-ins, line editor, completions, parser, loop and timer are set up,
// and the loop runs until stopped. Teardown then releases everything in reverse.
int32_t shell_thread(void* context) {
    CliShell* shell = static_cast<CliShell*>(context);
    if (pipe_state(shell->pipe) == PipeStateBroken) {
        if (shell->free_pipe_on_exit) {
            pipe_free(shell->pipe);
            shell->pipe = nullptr;
        }
        return 0;
    }

    CliRegistry* builtin = cli_registry_alloc();
    // Built-ins run on the shell thread itself; builtin_exit needs this because it stops this
    // thread's loop.
    const CliCommandFlag flags =
        static_cast<CliCommandFlag>(CliCommandFlagParallelSafe | CliCommandFlagUseShellThread);
    cli_registry_add_command(builtin, "help", flags, builtin_help, shell);
    cli_registry_add_command(builtin, "?", flags, builtin_help, shell);
    cli_registry_add_command(builtin, "exit", flags, builtin_exit, shell);
    // Set before the completions are allocated. Completions and `help` read this shared array.
    shell->registries[CLI_SHELL_REGISTRY_BUILTIN] = builtin;
    // The line comes before the completions, which require a non-null line.
    shell->line = cli_shell_line_alloc(shell);
    shell->completions = cli_shell_completions_alloc(shell->registries, shell, shell->line);
    cli_ansi_parser_reset(&shell->ansi_parser);
    shell->event_loop = mirt_event_loop_alloc();
    shell->ansi_parsing_timer = mirt_event_loop_timer_alloc(shell->event_loop, on_ansi_timeout,
                                                            MirtEventLoopTimerTypeOnce, shell);
    mirt_event_loop_subscribe_message_queue(shell->event_loop, shell->api_queue,
                                            MirtEventLoopEventIn, on_api_request, shell);
    // The greeting and prompt print after this, because printing goes through the stdio installed
    // here.
    install_pipe(shell);

    MIRT_LOG_D(TAG, "Started");
    shell->motd(shell->callback_context);
    cli_shell_print_prompt(shell);

    mirt_event_loop_run(shell->event_loop);

    MIRT_LOG_D(TAG, "Stopped");
    // Detached while the loop still exists, since the pipe is attached to it.
    detach_pipe(shell);
    mirt_event_loop_unsubscribe(shell->event_loop, shell->api_queue);
    mirt_event_loop_timer_free(shell->ansi_parsing_timer);
    shell->ansi_parsing_timer = nullptr;
    // Freeing the loop applies the timer's free request.
    mirt_event_loop_free(shell->event_loop);
    shell->event_loop = nullptr;
    cli_shell_completions_free(shell->completions);
    shell->completions = nullptr;
    cli_shell_line_free(shell->line);
    shell->line = nullptr;
    // Freed only after the completions and the line, which read the registries.
    cli_registry_free(builtin);
    shell->registries[CLI_SHELL_REGISTRY_BUILTIN] = nullptr;
    // Without cli_shell_free_pipe_on_exit, the pipe stays with the caller.
    if (shell->free_pipe_on_exit) {
        pipe_free(shell->pipe);
        shell->pipe = nullptr;
    }
    return 0;
}

}  // namespace

// Only the first record whose key and modifiers both match is tried. If its action declines, the
// loop breaks and the fallback runs, not later records. Keys with no record, such as printable
// characters, also go to the fallback.
bool cli_shell_key_combo_set_handle(const CliShellKeyComboSet* set, CliKeyCombo combo,
                                    void* context) {
    for (size_t i = 0; i < set->count; i++) {
        const CliShellKeyComboRecord& record = set->records[i];
        if (record.combo.key == combo.key && record.combo.modifiers == combo.modifiers) {
            if (record.action(combo, context)) return true;
            break;
        }
    }
    return set->fallback(combo, context);
}

// With no prompt set, this yields ">: ".
MirtString* cli_shell_prompt_alloc(CliShell* shell) {
    return mirt_string_alloc_printf("%s>: ",
                                    shell->prompt ? mirt_string_get_cstr(shell->prompt) : "");
}

// The 3 is the length of ">: " and must match the format in cli_shell_prompt_alloc. All
// cursor-column arithmetic relies on it.
size_t cli_shell_prompt_length(CliShell* shell) {
    return (shell->prompt ? mirt_string_size(shell->prompt) : 0) + 3;
}

void cli_shell_print_prompt(CliShell* shell) {
    MirtString* prompt = cli_shell_prompt_alloc(shell);
    mirt_printf("\r\n%s", mirt_string_get_cstr(prompt));
    mirt_flush();
    mirt_string_free(prompt);
}

// Splits at the first space only. For "led r 255", the name is "led" and the args are "r 255". The
// main registry is searched first, so a main command shadows a built-in with the same name.
void cli_shell_execute_command(CliShell* shell, const MirtString* command_line) {
    MirtString* name = mirt_string_alloc();
    MirtString* args = mirt_string_alloc();
    const size_t space = mirt_string_search_char(command_line, ' ');
    if (space == MIRT_STRING_FAILURE) {
        mirt_string_set(name, command_line);
    } else {
        mirt_string_set_n(name, command_line, 0, space);
        mirt_string_set_n(args, command_line, space + 1, mirt_string_size(command_line));
    }

    CliRegistryCommand command;
    bool found =
        cli_registry_get_command(shell->registries[CLI_SHELL_REGISTRY_MAIN], name, &command);
    if (!found) {
        found =
            cli_registry_get_command(shell->registries[CLI_SHELL_REGISTRY_BUILTIN], name, &command);
    }

    if (!found) {
        mirt_printf("\033[31mcould not find command `%s`, try `help`\033[0m",
                    mirt_string_get_cstr(name));
        mirt_flush();
    } else if (command.flags & CliCommandFlagUseShellThread) {
        command.execute_callback(shell->pipe, args, command.context);
        mirt_flush();
    } else {
        // Other commands run on their own thread, named after the command and using its stack
        // depth. The join blocks the shell thread, so `run`, which lives on this stack, stays
        // valid for the thread's whole life.
        detach_pipe(shell);
        CommandRun run = {command, shell->pipe, args};
        MirtThread* thread = mirt_thread_alloc_ex(mirt_string_get_cstr(name), command.stack_depth,
                                                  command_thread, &run);
        mirt_thread_start(thread);
        mirt_thread_join(thread);
        mirt_thread_free(thread);
        install_pipe(shell);
    }
    mirt_string_free(args);
    mirt_string_free(name);
}

CliShell* cli_shell_alloc(CliShellMotd motd, void* context, PipeSide* pipe, CliRegistry* registry,
                          const CliCommandExternalConfig* ext_config) {
    mirt_check(motd);
    mirt_check(pipe);
    mirt_check(registry);
    // The zeroed allocation leaves prompt null and free_pipe_on_exit false.
    CliShell* shell = mirt_new_zeroed<CliShell>();
    shell->motd = motd;
    shell->callback_context = context;
    shell->pipe = pipe;
    shell->registries[CLI_SHELL_REGISTRY_MAIN] = registry;
    shell->ext_config = ext_config;
    shell->api_queue = mirt_message_queue_alloc(kApiQueueLength, sizeof(CliShellApiRequest));
    shell->thread = mirt_thread_alloc_ex("CliShell", CLI_SHELL_STACK_SIZE, shell_thread, shell);
    return shell;
}

// Frees the prompt but neither the pipe nor the main registry; the pipe is freed only by the shell
// thread, and only when flagged.
void cli_shell_free(CliShell* shell) {
    mirt_check(shell);
    mirt_thread_free(shell->thread);
    mirt_message_queue_free(shell->api_queue);
    if (shell->prompt) mirt_string_free(shell->prompt);
    mirt_free(shell);
}

void cli_shell_set_prompt(CliShell* shell, const char* prompt) {
    mirt_check(shell);
    // The shell thread reads the prompt without a lock, so it may change only while that thread is
    // stopped.
    mirt_check(mirt_thread_get_state(shell->thread) == MirtThreadStateStopped);
    if (shell->prompt) mirt_string_free(shell->prompt);
    shell->prompt = prompt ? mirt_string_alloc_set_str(prompt) : nullptr;
}

void cli_shell_free_pipe_on_exit(CliShell* shell) {
    mirt_check(shell);
    mirt_check(mirt_thread_get_state(shell->thread) == MirtThreadStateStopped);
    shell->free_pipe_on_exit = true;
}

void cli_shell_start(CliShell* shell) {
    mirt_check(shell);
    mirt_thread_start(shell->thread);
}

void cli_shell_join(CliShell* shell) {
    mirt_check(shell);
    mirt_thread_join(shell->thread);
}

// Queues a request holding a locked API lock, then blocks until on_api_request has printed and
// unlocked it. The caller keeps `text` and may free it after the return. Calling this from the
// shell thread itself would wait forever, since only that thread's loop handles the request.
void cli_shell_notification_print(CliShell* shell, MirtString* text) {
    mirt_check(shell);
    mirt_check(text);
    CliShellApiRequest request = {CliShellApiRequestTypeNotification, mirt_api_lock_alloc_locked(),
                                  text};
    mirt_check(mirt_message_queue_put(shell->api_queue, &request, 0) == MirtStatusOk);
    mirt_api_lock_wait_unlock_and_free(request.api_lock);
}
