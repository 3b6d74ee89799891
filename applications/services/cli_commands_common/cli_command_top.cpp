// "top": threads, CPU load, stacks and heap, refreshed until Ctrl+C.
#include "applications/services/cli_commands_common/cli_commands.h"
#include "mirt/core/kernel.h"
#include "mirt/core/memmgr.h"
#include "mirt/core/stdio.h"
#include "mirt/core/thread_list.h"

namespace {

// Refresh period in ms, used when no argument is given or when the argument cannot be read as an
// integer. Zero or a negative value means one screen, then exit.
constexpr int32_t kDefaultInterval = 1000;
constexpr uint32_t kPollMs = 50;

// With home set, the cursor first jumps to the top-left corner, and each line clears the rest of
// itself (ESC[0K), so a refresh overwrites the previous screen in place. The closing ESC[0J erases
// leftover lines from a longer earlier screen.
void print_screen(MirtThreadList* list, bool home) {
    if (home) mirt_printf("\033[1;1H");
    // Uptime is in whole seconds, and hours are not wrapped into days: 90061 s prints 25h1m1s.
    const unsigned long s = mirt_get_tick() / mirt_kernel_get_tick_frequency();
    mirt_printf("Threads: %zu, ISR Time: %0.2f%%, Uptime: %luh%lum%lus\033[0K\r\n",
                mirt_thread_list_size(list), (double)(mirt_thread_list_get_isr_time(list) * 100.0f),
                s / 3600, (s / 60) % 60, s % 60);
    mirt_printf("Heap: total %zu, free %zu, minimum %zu, max block %zu\033[0K\r\n\033[0K\r\n",
                memmgr_get_total_heap(), memmgr_get_free_heap(), memmgr_get_minimum_free_heap(),
                memmgr_heap_get_max_free_block());
    mirt_printf("%-17s %-20s %-10s %5s %12s %6s %10s %7s %5s\033[0K\r\n", "AppID", "Name", "State",
                "Prio", "Stack start", "Stack", "Stack Min", "Heap", "%CPU");
    for (size_t i = 0; i < mirt_thread_list_size(list); i++) {
        const MirtThreadListItem* item = mirt_thread_list_get_at(list, i);
        mirt_printf("%-17s %-20s %-10s %5d   0x%08lx %6lu %10lu %7zu %5.1f\033[0K\r\n",
                    item->app_id ? item->app_id : "", item->name ? item->name : "",
                    item->state ? item->state : "", (int)item->priority,
                    (unsigned long)item->stack_address, (unsigned long)item->stack_size,
                    (unsigned long)item->stack_min_free, item->heap, (double)item->cpu);
    }
    mirt_printf("\033[0J");
    mirt_flush();
}

// Waits `interval` ms; false when Ctrl+C came or the pipe broke.
bool wait_interval(PipeSide* pipe, int32_t interval) {
    // Polls in 50 ms steps, so the wait rounds up to a multiple of 50. An interval of 20 sleeps
    // once for 50 ms, and one of 120 sleeps three times.
    for (int32_t waited = 0; waited < interval; waited += (int32_t)kPollMs) {
        if (cli_is_pipe_broken_or_is_etx_next_char(pipe)) return false;
        mirt_delay_ms(kPollMs);
    }
    // Checked once more after the last sleep, so a Ctrl+C that arrived during it ends the loop
    // before another screen is drawn.
    return !cli_is_pipe_broken_or_is_etx_next_char(pipe);
}

}  // namespace

void cli_command_top(PipeSide* pipe, MirtString* args, void*) {
    int32_t interval = kDefaultInterval;
    if (!mirt_string_empty(args) && !args_read_int_and_trim(args, &interval)) {
        interval = kDefaultInterval;
    }
    MirtThreadList* list = mirt_thread_list_alloc();
    // The do-while draws at least one screen. The list is enumerated again each round, so threads
    // started or ended since the last screen show up.
    do {
        mirt_thread_enumerate(list);
        print_screen(list, interval > 0);
    } while (interval > 0 && wait_interval(pipe, interval));
    mirt_thread_list_free(list);
}
