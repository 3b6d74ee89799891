// The timer's state machine: modes, states, the count-down with catch-up, the requests and
// snapshots. It owns no thread and no clock: the service (or a test) hands it a port through
// which it reads UTC, runs its two timers and publishes events. Single-threaded.
#pragma once

#include <cstdint>

#include "vesk_timer.h"

#define VESK_TIMER_TAG "VeskTimer"

constexpr uint32_t VESK_TIMER_POLL_MS = 33;
constexpr uint32_t VESK_TIMER_DEBOUNCE_MS = 1000;
constexpr int32_t VESK_TIMER_ADD_MIN_S = 300;
constexpr int32_t VESK_TIMER_ADD_MAX_S = 86400;

typedef struct {
    uint64_t (*now_ms)(void* context);  // UTC milliseconds
    void (*poll_start)(void* context);  // (re)start the periodic VESK_TIMER_POLL_MS poll
    void (*poll_stop)(void* context);
    void (*debounce_start)(void* context);  // (re)start the VESK_TIMER_DEBOUNCE_MS one-shot
    void (*publish)(const VeskTimerEvent* event, void* context);
} VeskTimerPort;

typedef struct {
    const VeskTimerPort* port;
    void* port_context;
    uint64_t prev_tick_timestamp_ms;  // counted down up to here
    uint64_t last_applied_timestamp_ms;
    uint32_t current_interval_index;  // even: work, odd: rest
    VeskTimerConfig config;
    VeskTimerTime time;
    VeskTimerMode mode;  // of the timer that runs or last ran
    VeskTimerState state;
    VeskTimerSnapshot user_snapshot;  // at the last local interaction
    bool timer_running;
} VeskTimerMachine;

// Mode Infinite, state Idle, not running.
void vesk_timer_machine_init(VeskTimerMachine* machine, const VeskTimerPort* port, void* context,
                             const VeskTimerConfig* config);

// The poll: counts down every whole second up to `now_ms`.
void vesk_timer_update(VeskTimerMachine* machine, uint64_t now_ms);
// The debounce timer fired: publishes UserInteracted with the last user snapshot.
void vesk_timer_notify_user_interacted(VeskTimerMachine* machine);

void vesk_timer_machine_start(VeskTimerMachine* machine);
void vesk_timer_machine_stop(VeskTimerMachine* machine);
void vesk_timer_machine_toggle(VeskTimerMachine* machine);
void vesk_timer_machine_skip(VeskTimerMachine* machine);
void vesk_timer_machine_add_time(VeskTimerMachine* machine, int32_t time_mn);
// Keeps the configuration (values out of range replaced by defaults) for the next start.
void vesk_timer_machine_set_config(VeskTimerMachine* machine, const VeskTimerConfig* config);
void vesk_timer_machine_get_cycles(const VeskTimerMachine* machine, VeskTimerCycles* cycles);

// The current timer as a snapshot stamped now.
void vesk_timer_make_snapshot(VeskTimerMachine* machine, VeskTimerSnapshot* snapshot);
// Applies a snapshot from another client. False when it was ignored (stale, own or invalid).
bool vesk_timer_apply_snapshot(VeskTimerMachine* machine, const VeskTimerSnapshot* snapshot);

// Seconds taken off per step (accelerated in demo mode).
uint32_t vesk_timer_calc_increment(const VeskTimerMachine* machine);
