// The core commands: log, free, free_blocks, uptime, echo.
#include "applications/services/cli_commands_common/cli_commands.h"
#include "mirt/core/kernel.h"
#include "mirt/core/log.h"
#include "mirt/core/memmgr.h"
#include "mirt/core/stdio.h"

namespace {

// Sleep between Ctrl+C checks while the log streams. It is also the longest delay before the
// command notices Ctrl+C.
constexpr uint32_t kPollMs = 100;

// Log bytes go to the client as far as its pipe has room; a client that does not read loses
// log lines instead of stalling every thread that logs.
void log_to_pipe(const uint8_t* data, size_t size, void* context) {
    PipeSide* pipe = static_cast<PipeSide*>(context);
    const size_t room = pipe_spaces_available(pipe);
    if (room == 0 || pipe_state(pipe) == PipeStateBroken) return;
    // Sends at most the free room: a 100-byte chunk with room 40 sends the first 40 bytes and
    // drops the rest of that chunk.
    pipe_send(pipe, data, size < room ? size : room);
}

void print_log_help() {
    mirt_puts("<log> — start logging using the current level from the system settings\r");
    mirt_puts("<log error> — only critical errors and other important messages\r");
    mirt_puts("<log warn> — non-critical errors and warnings including <log error>\r");
    mirt_puts("<log info> — non-critical information including <log warn>\r");
    mirt_puts("<log default> — the default system log level (equivalent to <log info>)\r");
    mirt_puts(
        "<log debug> — debug information including <log info> (may impact system "
        "performance)\r");
    mirt_puts(
        "<log trace> — system traces including <log debug> (may impact system "
        "performance)\r");
}

}  // namespace

void cli_command_log(PipeSide* pipe, MirtString* args, void*) {
    // Saved before any change and restored only when an argument set a new level, so a plain "log"
    // never changes the level.
    const MirtLogLevel previous = mirt_log_get_level();
    bool restore = false;
    if (!mirt_string_empty(args)) {
        MirtLogLevel level;
        // An unknown word, such as "log nonsense", prints the help and returns before the level or
        // the handler is touched.
        if (!mirt_log_level_from_string(mirt_string_get_cstr(args), &level)) {
            print_log_help();
            return;
        }
        mirt_log_set_level(level);
        restore = true;
    }
    // Starts as "unknown" so the line below still has a string to print if the lookup does not set
    // it.
    const char* name = "unknown";
    mirt_log_level_to_string(mirt_log_get_level(), &name);
    mirt_printf("Current log level: %s\r\n", name);
    mirt_puts("Use <log ?> to list available log levels\r");
    mirt_puts("Press CTRL+C to stop...\r");
    // Flushed before the handler is added, so the header reaches the pipe ahead of any log bytes.
    mirt_flush();
    // The pipe gets one writer at a time: the handler starts after this thread's own output.
    const MirtLogHandler handler = {log_to_pipe, pipe};
    mirt_log_add_handler(handler);
    while (!cli_is_pipe_broken_or_is_etx_next_char(pipe)) mirt_delay_ms(kPollMs);
    // Removed with the same handler value it was added with. After this, log output no longer goes
    // to this pipe.
    mirt_log_remove_handler(handler);
    if (restore) mirt_log_set_level(previous);
}

void cli_command_free(PipeSide*, MirtString*, void*) {
    mirt_printf("Free heap size: %zu\r\n", memmgr_get_free_heap());
    mirt_printf("Total heap size: %zu\r\n", memmgr_get_total_heap());
    mirt_printf("Minimum heap size: %zu\r\n", memmgr_get_minimum_free_heap());
    mirt_printf("Maximum heap block: %zu\r\n", memmgr_heap_get_max_free_block());
    mirt_printf("Pool free: %zu\r\n", memmgr_pool_get_free());
    mirt_printf("Maximum pool block: %zu\r\n", memmgr_pool_get_max_block());
}

void cli_command_free_blocks(PipeSide*, MirtString*, void*) {
    memmgr_heap_printf_free_blocks();
}

void cli_command_uptime(PipeSide*, MirtString*, void*) {
    // Whole seconds since start; 90061 s prints "Uptime: 01d 01h 01m 01s".
    const unsigned long s = mirt_get_tick() / mirt_kernel_get_tick_frequency();
    mirt_printf("Uptime: %02lud %02luh %02lum %02lus", s / 86400, (s / 3600) % 24, (s / 60) % 60,
                s % 60);
}

void cli_command_echo(PipeSide*, MirtString* args, void*) {
    // The arguments are printed as received, with inner spaces kept: "echo a  b" prints "a  b".
    mirt_printf("%s\r\n", mirt_string_get_cstr(args));
}
