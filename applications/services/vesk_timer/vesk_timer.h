// The Vesk timer service: the device's one focus timer. Its thread keeps the timer's mode, state
// and remaining time, counts down against UTC, moves between work and rest intervals and
// publishes every change. Thread "VeskTimer", record "vesk_timer".
#pragma once

#include <cstdint>

#include "mirt/core/pubsub.h"
#include "vesk_timer_snapshot.h"

#define RECORD_VESK_TIMER "vesk_timer"

typedef enum : uint8_t {
    VeskTimerModeInfinite = 0,  // shown as "Off"
    VeskTimerModeSimple = 1,
    VeskTimerModeInterval = 2,
    VeskTimerModeMax = 3,
} VeskTimerMode;

typedef enum : uint8_t {
    VeskTimerStateIdle = 0,
    VeskTimerStateWork = 1,
    VeskTimerStateRest = 2,
    VeskTimerStateMax = 3,
} VeskTimerState;

// The user's set-up; also the stored settings.
typedef struct {
    VeskTimerMode mode;  // the mode of the next start
    uint32_t time_mn;    // simple timer
    uint32_t work_time_mn;
    uint32_t rest_time_mn;
    uint32_t cycle_count;   // work intervals of an interval timer
    bool enable_intervals;  // not stored
    bool enable_autostart;  // the next interval starts by itself
    bool enable_demo_mode;  // accelerated count-down
} VeskTimerConfig;

extern const VeskTimerConfig vesk_timer_config_default;

typedef struct {
    uint32_t elapsed_s;
    uint32_t remain_s;
} VeskTimerTime;

typedef struct {
    uint32_t done_count;  // the work cycle under way, from 1
    uint32_t total_count;
} VeskTimerCycles;

typedef enum : uint8_t {
    VeskTimerEventTypeTick = 0,
    VeskTimerEventTypeModeChanged = 1,
    VeskTimerEventTypeStateChanged = 2,
    VeskTimerEventTypeIntervalEnded = 3,
    VeskTimerEventTypeTimerPaused = 4,
    VeskTimerEventTypeUserInteracted = 5,
    VeskTimerEventTypeMax = 6,
} VeskTimerEventType;

typedef struct {
    bool is_paused;  // the count-down is not running
} VeskTimerEventTimerPaused;

typedef struct {
    VeskTimerSnapshot snapshot;
} VeskTimerEventUserInteracted;

typedef struct {
    VeskTimerEventType type;
    union {
        VeskTimerTime time;
        VeskTimerMode mode;
        VeskTimerState state;
        bool is_force_ended;  // ended by a skip or by catching up
        VeskTimerEventTimerPaused timer_paused;
        VeskTimerEventUserInteracted user_interacted;
    };
} VeskTimerEvent;

typedef struct VeskTimer VeskTimer;

int32_t vesk_timer_srv(void* context);

// Each of these sends one request to the service thread and waits until it was handled. Never
// call them from a subscriber of the timer's events (that runs on the service thread).
void vesk_timer_start(VeskTimer* timer);
void vesk_timer_stop(VeskTimer* timer);
void vesk_timer_toggle(VeskTimer* timer);
void vesk_timer_skip(VeskTimer* timer);
// Minutes to add (negative: take away) to a running timer; 0 is refused.
void vesk_timer_add_time(VeskTimer* timer, int32_t time_mn);
VeskTimerState vesk_timer_get_state(VeskTimer* timer);
void vesk_timer_get_time(VeskTimer* timer, VeskTimerTime* time);
void vesk_timer_get_cycles(VeskTimer* timer, VeskTimerCycles* cycles);
void vesk_timer_get_config(VeskTimer* timer, VeskTimerConfig* config);
// Values out of range are replaced by their defaults (logged); applies from the next start.
void vesk_timer_set_config(VeskTimer* timer, const VeskTimerConfig* config);
void vesk_timer_get_snapshot(VeskTimer* timer, VeskTimerSnapshot* snapshot);
// Stale (not newer than the last applied one or the last local change) or invalid snapshots
// are ignored.
void vesk_timer_set_snapshot(VeskTimer* timer, const VeskTimerSnapshot* snapshot);

// Subscribers get `const VeskTimerEvent*` on the service thread: copy and return at once.
MirtPubSub* vesk_timer_get_pubsub(VeskTimer* timer);
// "Off", "Simple", "Interval", indexed by VeskTimerMode.
const char* const* vesk_timer_get_mode_names();
// A mode or state past the last one is a fatal check.
const char* vesk_timer_mode_name(VeskTimerMode mode);
const char* vesk_timer_state_name(VeskTimerState state);
