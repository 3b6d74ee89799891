// The device command "vesk": status, the timer's requests, snapshots and the configuration.
#include "vesk_timer_cli.h"

#include <strings.h>

#include <cstring>

#include "mirt/core/memmgr.h"
#include "mirt/core/record.h"
#include "mirt/core/stdio.h"
#include "vesk_timer.h"
#include "vesk_timer_event_relay.h"
#include "vesk_timer_settings.h"

namespace {

// Lists the subcommands; run also falls back to this for any unknown command, and for a request
// command given extra arguments.
void print_usage() {
    mirt_puts("Usage:\r");
    mirt_puts("vesk <cmd>\r");
    mirt_puts("Cmd list:\r");
    mirt_puts("\tstatus - state, time, cycle and whether paused\r");
    mirt_puts("\tstart | stop | toggle | skip\r");
    mirt_puts("\tadd <minutes> - add (negative: take away) time, not 0\r");
    mirt_puts("\twatch - print the timer's events until Ctrl+C\r");
    mirt_puts("\tsnapshot [<json>] - print the snapshot, or apply one\r");
    mirt_puts(
        "\tconfig [<key> <value>] - print or change the set-up; keys: mode "
        "(off|simple|interval), time, work, rest (minutes), cycles, autostart, demo (1|0)\r");
}

// Prints one key: value line each for state, type, paused, elapsed and remaining seconds, and
// cycle as done/total. The paused flag comes from the snapshot, since none of the other getters
// here carry it.
void print_status(VeskTimer* timer) {
    VeskTimerTime time;
    VeskTimerCycles cycles;
    VeskTimerSnapshot snapshot;
    const VeskTimerState state = vesk_timer_get_state(timer);
    vesk_timer_get_time(timer, &time);
    vesk_timer_get_cycles(timer, &cycles);
    vesk_timer_get_snapshot(timer, &snapshot);
    mirt_printf("state: %s\r\n", vesk_timer_state_name(state));
    mirt_printf("type: %s\r\n", vesk_timer_snapshot_type_text(snapshot.type));
    // The paused flag lives in the common part, at the same place in every running type.
    const bool paused =
        snapshot.type != VeskTimerSnapshotTypeNotStarted && snapshot.infinite.common.is_paused;
    mirt_printf("paused: %s\r\n", paused ? "yes" : "no");
    mirt_printf("elapsed_s: %lu\r\n", (unsigned long)time.elapsed_s);
    mirt_printf("remain_s: %lu\r\n", (unsigned long)time.remain_s);
    mirt_printf("cycle: %lu/%lu\r\n", (unsigned long)cycles.done_count,
                (unsigned long)cycles.total_count);
}

// The serialized text is heap memory owned by the caller, hence the mirt_free after printing.
void print_snapshot(VeskTimer* timer) {
    VeskTimerSnapshot snapshot;
    vesk_timer_get_snapshot(timer, &snapshot);
    char* text = vesk_timer_snapshot_serialize(&snapshot);
    mirt_printf("%s\r\n", text);
    mirt_free(text);
}

// The snapshot starts zeroed, so any field the parser leaves unset is zero rather than stack
// garbage. A parse failure leaves the timer untouched; a success prints the resulting status, so
// the user sees whether it took effect.
void apply_snapshot(VeskTimer* timer, const char* json) {
    VeskTimerSnapshot snapshot = {};
    if (!vesk_timer_snapshot_deserialize(&snapshot, json)) {
        mirt_puts("Failed to parse snapshot\r");
        return;
    }
    vesk_timer_set_snapshot(timer, &snapshot);
    print_status(timer);
}

// Prints one line per event, the event name first and then its values, for example "Tick 30 270".
// Event types not listed print nothing.
void print_event(const VeskTimerEvent& event) {
    switch (event.type) {
        case VeskTimerEventTypeTick:
            mirt_printf("Tick %lu %lu\r\n", (unsigned long)event.time.elapsed_s,
                        (unsigned long)event.time.remain_s);
            break;
        case VeskTimerEventTypeModeChanged:
            mirt_printf("ModeChanged %s\r\n", vesk_timer_mode_name(event.mode));
            break;
        case VeskTimerEventTypeStateChanged:
            mirt_printf("StateChanged %s\r\n", vesk_timer_state_name(event.state));
            break;
        case VeskTimerEventTypeIntervalEnded:
            mirt_printf("IntervalEnded %s\r\n", event.is_force_ended ? "forced" : "ran out");
            break;
        case VeskTimerEventTypeTimerPaused:
            mirt_printf("TimerPaused %s\r\n", event.timer_paused.is_paused ? "yes" : "no");
            break;
        case VeskTimerEventTypeUserInteracted: {
            char* text = vesk_timer_snapshot_serialize(&event.user_interacted.snapshot);
            mirt_printf("UserInteracted %s\r\n", text);
            mirt_free(text);
            break;
        }
        default:
            break;
    }
}

// The events as they come, through a relay: a slow terminal never holds up the timer.
void watch(VeskTimer* timer, PipeSide* pipe) {
    // Capacity 16: once the terminal falls that far behind, the relay keeps only the newest Tick
    // and drops other events, so the printed stream can skip.
    VeskTimerEventRelay* relay = vesk_timer_event_relay_alloc(16);
    MirtPubSubSubscription* subscription =
        mirt_pubsub_subscribe(vesk_timer_get_pubsub(timer), vesk_timer_event_relay_push, relay);
    mirt_puts("Watching timer events, Ctrl+C to stop\r");
    VeskTimerEvent event;
    // The 100 ms pop timeout bounds how long a Ctrl+C or a closed pipe goes unnoticed while no
    // events arrive.
    while (!cli_is_pipe_broken_or_is_etx_next_char(pipe)) {
        if (vesk_timer_event_relay_pop(relay, &event, 100)) print_event(event);
    }
    // Unsubscribing before the relay is freed stops the publisher from pushing into freed memory.
    mirt_pubsub_unsubscribe(vesk_timer_get_pubsub(timer), subscription);
    vesk_timer_event_relay_free(relay);
}

void print_config(VeskTimer* timer) {
    VeskTimerConfig config;
    vesk_timer_get_config(timer, &config);
    char* text = vesk_timer_settings_print(&config);
    mirt_printf("%s\r\n", text);
    mirt_free(text);
}

// Matching is case-insensitive. kTexts follows the enum order, so the matched index is the mode
// itself, and "infinite" is also accepted for VeskTimerModeInfinite.
bool parse_mode(const MirtString* value, VeskTimerMode* mode) {
    static const char* const kTexts[VeskTimerModeMax] = {"off", "simple", "interval"};
    for (int i = 0; i < VeskTimerModeMax; i++) {
        if (mirt_string_cmpi_str(value, kTexts[i]) == 0 ||
            (i == VeskTimerModeInfinite && mirt_string_cmpi_str(value, "infinite") == 0)) {
            *mode = (VeskTimerMode)i;
            return true;
        }
    }
    return false;
}

// One key of the set-up; false on an unknown key or a value outside the key's range.
bool set_config_key(VeskTimerConfig* config, const MirtString* key, MirtString* value) {
    // mode is the only key with a text value, so it is tried before the number parse that every
    // other key needs.
    if (mirt_string_equal_str(key, "mode")) return parse_mode(value, &config->mode);
    int32_t number = 0;
    // The whole value must be one integer: "25x" reads 25 but leaves "x", and that non-empty rest
    // rejects it.
    if (!args_read_int_and_trim(value, &number) || mirt_string_size(value) != 0) return false;
    // Each row pairs a key with a pointer to its field and an inclusive range, so one loop checks
    // and writes all four numeric keys.
    const struct {
        const char* key;
        uint32_t VeskTimerConfig::*field;
        int32_t min, max;
    } kNumbers[] = {
        {"time", &VeskTimerConfig::time_mn, VESK_TIMER_TIME_MN_MIN, VESK_TIMER_TIME_MN_MAX},
        {"work", &VeskTimerConfig::work_time_mn, VESK_TIMER_INTERVAL_MN_MIN,
         VESK_TIMER_INTERVAL_MN_MAX},
        {"rest", &VeskTimerConfig::rest_time_mn, VESK_TIMER_INTERVAL_MN_MIN,
         VESK_TIMER_INTERVAL_MN_MAX},
        {"cycles", &VeskTimerConfig::cycle_count, VESK_TIMER_CYCLES_MIN, VESK_TIMER_CYCLES_MAX},
    };
    for (const auto& row : kNumbers) {
        if (!mirt_string_equal_str(key, row.key)) continue;
        if (number < row.min || number > row.max) return false;
        config->*row.field = (uint32_t)number;
        return true;
    }
    // The remaining keys are flags, so any value other than 0 or 1 is refused before the key is
    // matched. A key that matches nothing ends in the final else.
    if (number != 0 && number != 1) return false;
    if (mirt_string_equal_str(key, "autostart")) {
        config->enable_autostart = number == 1;
    } else if (mirt_string_equal_str(key, "demo")) {
        config->enable_demo_mode = number == 1;
    } else {
        return false;
    }
    return true;
}

// Works on a full copy of the current set-up and writes it back only if both key and value are
// accepted. given keeps the text as typed for the usage message, since reading the key consumes
// args.
void change_config(VeskTimer* timer, MirtString* args) {
    MirtString* key = mirt_string_alloc();
    MirtString* given = mirt_string_alloc_set(args);
    VeskTimerConfig config;
    vesk_timer_get_config(timer, &config);
    if (args_read_string_and_trim(args, key) && set_config_key(&config, key, args)) {
        vesk_timer_set_config(timer, &config);
        print_config(timer);
    } else {
        cli_print_usage("vesk config", "<key> <value>", mirt_string_get_cstr(given));
    }
    mirt_string_free(given);
    mirt_string_free(key);
}

// Examples: "add -5" passes; "add 0", "add 2000" and "add 5 min" print the usage and leave the
// timer alone. given is freed before the early return, so both paths release it.
void add_time(VeskTimer* timer, MirtString* args) {
    int32_t minutes = 0;
    MirtString* given = mirt_string_alloc_set(args);
    // Bounded so that the step in seconds stays well inside 32 bits.
    const bool ok = args_read_int_and_trim(args, &minutes) && mirt_string_size(args) == 0 &&
                    minutes != 0 && minutes >= -1440 && minutes <= 1440;
    if (!ok)
        cli_print_usage("vesk add", "<minutes: -1440..1440, not 0>", mirt_string_get_cstr(given));
    mirt_string_free(given);
    if (!ok) return;
    vesk_timer_add_time(timer, minutes);
    print_status(timer);
}

void run(VeskTimer* timer, PipeSide* pipe, const MirtString* cmd, MirtString* args) {
    const struct {
        const char* name;
        void (*request)(VeskTimer*);
    } kRequests[] = {{"start", vesk_timer_start},
                     {"stop", vesk_timer_stop},
                     {"toggle", vesk_timer_toggle},
                     {"skip", vesk_timer_skip}};
    // A request runs only with no arguments. "start now" matches no row and no other command, so
    // it ends at print_usage.
    for (const auto& row : kRequests) {
        if (mirt_string_equal_str(cmd, row.name) && mirt_string_empty(args)) {
            row.request(timer);
            print_status(timer);
            return;
        }
    }
    if (mirt_string_equal_str(cmd, "status") && mirt_string_empty(args)) {
        print_status(timer);
    } else if (mirt_string_equal_str(cmd, "watch") && mirt_string_empty(args)) {
        watch(timer, pipe);
    } else if (mirt_string_equal_str(cmd, "add")) {
        add_time(timer, args);
    } else if (mirt_string_equal_str(cmd, "snapshot")) {
        if (mirt_string_empty(args)) {
            print_snapshot(timer);
        } else {
            apply_snapshot(timer, mirt_string_get_cstr(args));
        }
    } else if (mirt_string_equal_str(cmd, "config")) {
        if (mirt_string_empty(args)) {
            print_config(timer);
        } else {
            change_config(timer, args);
        }
    } else {
        print_usage();
    }
}

}  // namespace

// The first word is the subcommand; with none, only the usage prints and the timer record is never
// opened. The record stays open for the whole subcommand, including a watch that lasts until
// Ctrl+C.
void vesk_timer_cli(PipeSide* pipe, MirtString* args, void*) {
    MirtString* cmd = mirt_string_alloc();
    if (!args_read_string_and_trim(args, cmd)) {
        print_usage();
    } else {
        auto* timer = static_cast<VeskTimer*>(mirt_record_open(RECORD_VESK_TIMER));
        run(timer, pipe, cmd, args);
        mirt_record_close(RECORD_VESK_TIMER);
    }
    mirt_string_free(cmd);
}

void vesk_timer_on_system_start() {
    auto* registry = static_cast<CliRegistry*>(mirt_record_open(RECORD_CLI));
    // Registered as parallel-safe with no context, which is why vesk_timer_cli ignores its third
    // parameter.
    cli_registry_add_command(registry, "vesk", CliCommandFlagParallelSafe, vesk_timer_cli, nullptr);
    mirt_record_close(RECORD_CLI);
}
