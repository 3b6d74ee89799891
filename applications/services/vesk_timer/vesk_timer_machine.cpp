// The timer's state machine (see vesk_timer_machine.h).
#include "vesk_timer_machine.h"

#include <algorithm>
#include <cstring>

#include "mirt/core/check.h"
#include "mirt/core/log.h"
#include "vesk_timer_settings.h"

namespace {

uint64_t now_ms(VeskTimerMachine* m) {
    return m->port->now_ms(m->port_context);
}

// Logs the notable events at debug level, then hands every event to the port, Ticks included.
void publish(VeskTimerMachine* m, const VeskTimerEvent& event) {
    switch (event.type) {
        case VeskTimerEventTypeModeChanged:
            MIRT_LOG_D(VESK_TIMER_TAG, "Mode changed: %s", vesk_timer_mode_name(event.mode));
            break;
        case VeskTimerEventTypeStateChanged:
            MIRT_LOG_D(VESK_TIMER_TAG, "State changed: %s", vesk_timer_state_name(event.state));
            break;
        case VeskTimerEventTypeIntervalEnded:
            MIRT_LOG_D(VESK_TIMER_TAG, "Interval ended: %s", vesk_timer_state_name(m->state));
            break;
        case VeskTimerEventTypeTimerPaused:
            MIRT_LOG_D(VESK_TIMER_TAG, "Paused: %s", vesk_timer_state_name(m->state));
            break;
        default:
            break;
    }
    m->port->publish(&event, m->port_context);
}

// Zeroed first, so the fields an event type does not set hold no leftover bytes when the event is
// copied to subscribers.
VeskTimerEvent event_of(VeskTimerEventType type) {
    VeskTimerEvent event;
    memset(&event, 0, sizeof(event));
    event.type = type;
    return event;
}

void publish_tick(VeskTimerMachine* m) {
    VeskTimerEvent event = event_of(VeskTimerEventTypeTick);
    event.time = m->time;
    publish(m, event);
}

void publish_mode(VeskTimerMachine* m) {
    VeskTimerEvent event = event_of(VeskTimerEventTypeModeChanged);
    event.mode = m->mode;
    publish(m, event);
}

void publish_state(VeskTimerMachine* m) {
    VeskTimerEvent event = event_of(VeskTimerEventTypeStateChanged);
    event.state = m->state;
    publish(m, event);
}

// Reads timer_running, so callers change that flag first and publish after.
void publish_paused(VeskTimerMachine* m) {
    VeskTimerEvent event = event_of(VeskTimerEventTypeTimerPaused);
    event.timer_paused.is_paused = !m->timer_running;
    publish(m, event);
}

void publish_interval_ended(VeskTimerMachine* m, bool force) {
    VeskTimerEvent event = event_of(VeskTimerEventTypeIntervalEnded);
    event.is_force_ended = force;
    publish(m, event);
}

// An infinite timer has no remaining time: it runs without the poll.
void start_timer(VeskTimerMachine* m) {
    if (m->mode != VeskTimerModeInfinite) {
        m->port->poll_start(m->port_context);
    } else {
        m->port->poll_stop(m->port_context);
    }
    // Counting restarts from now, so time spent stopped or paused is never counted by the next
    // update.
    m->prev_tick_timestamp_ms = now_ms(m);
    m->timer_running = true;
}

void stop_timer(VeskTimerMachine* m) {
    m->port->poll_stop(m->port_context);
    m->timer_running = false;
}

// Example with 3 cycles: next_state raises the index before this runs. Work at index 0 or 2
// becomes index 1 or 3, and 2 < 6 or 4 < 6 gives Rest. Work at index 4 becomes index 5, and 6 < 6
// is false, so Idle. Rest therefore always sits at an odd index, and simple mode never rests.
VeskTimerState calc_state(const VeskTimerMachine* m) {
    switch (m->state) {
        case VeskTimerStateIdle:
        case VeskTimerStateRest:
            return VeskTimerStateWork;
        case VeskTimerStateWork:
            // n cycles: work, rest, ..., work (2n - 1 intervals). Wide arithmetic: a count of 0
            // ends at once instead of wrapping into an endless timer.
            if (m->mode == VeskTimerModeInterval &&
                (uint64_t)m->current_interval_index + 1 < 2ull * m->config.cycle_count)
                return VeskTimerStateRest;
            return VeskTimerStateIdle;
        default:
            mirt_crash("Invalid VeskTimerState value");
    }
}

// Gives the seconds for the interval just entered, from the minutes in config; for example, a
// 25-minute work interval gives 1500. Idle gives 0.
uint32_t calc_remaining_time(const VeskTimerMachine* m) {
    switch (m->state) {
        case VeskTimerStateWork:
            return (m->mode == VeskTimerModeInterval ? m->config.work_time_mn : m->config.time_mn) *
                   60;
        case VeskTimerStateRest:
            return m->config.rest_time_mn * 60;
        default:
            return 0;
    }
}

// The index restarts at 0 from Idle or outside interval mode, and otherwise counts up by one per
// interval. A new interval resets elapsed and loads its full time. It runs only with autostart or
// force; otherwise the timer stops and IntervalEnded is published, with the state already moved on
// and waiting for a start.
void next_state(VeskTimerMachine* m, bool force) {
    MIRT_LOG_I(VESK_TIMER_TAG, "Current state: %s", vesk_timer_state_name(m->state));
    m->current_interval_index = (m->state != VeskTimerStateIdle && m->mode == VeskTimerModeInterval)
                                    ? m->current_interval_index + 1
                                    : 0;
    m->state = calc_state(m);
    if (m->state != VeskTimerStateIdle) {
        m->time.elapsed_s = 0;
        m->time.remain_s = calc_remaining_time(m);
        if (m->config.enable_autostart || force) {
            start_timer(m);
            publish_state(m);
            publish_tick(m);
            return;
        }
    }
    stop_timer(m);
    publish_interval_ended(m, force);
}

// The snapshot is taken at the moment of the request and kept in user_snapshot.
// vesk_timer_notify_user_interacted later publishes that stored copy, and its timestamp makes
// apply_snapshot refuse any snapshot that is not newer.
void schedule_notify_user_interacted(VeskTimerMachine* m) {
    vesk_timer_make_snapshot(m, &m->user_snapshot);
    m->port->debounce_start(m->port_context);
}

// Any positive addition to an infinite timer turns it into a simple count-down of
// VESK_TIMER_ADD_MIN_S seconds, whatever the number of minutes.
void infinite_to_simple(VeskTimerMachine* m) {
    m->mode = VeskTimerModeSimple;
    m->time.remain_s = VESK_TIMER_ADD_MIN_S;
    m->time.elapsed_s = 0;
    start_timer(m);
    publish_mode(m);
    publish_state(m);
    publish_tick(m);
}

// The longest remaining time a snapshot of the current mode may carry.
int64_t add_time_limit_s(const VeskTimerMachine* m) {
    return m->mode == VeskTimerModeInterval ? VESK_TIMER_INTERVAL_MAX_MS / 1000
                                            : VESK_TIMER_ADD_MAX_S;
}

void set_common(VeskTimerSnapshotCommon* common, bool is_paused) {
    memcpy(common->card_id, VESK_TIMER_CARD_ID_ZERO, sizeof(common->card_id));
    common->is_paused = is_paused;
}

}  // namespace

// Indexed by VeskTimerMode; capitalised for display, unlike the lower-case words the command line
// parses.
const char* const* vesk_timer_get_mode_names() {
    static const char* const kNames[VeskTimerModeMax] = {"Off", "Simple", "Interval"};
    return kNames;
}

const char* vesk_timer_mode_name(VeskTimerMode mode) {
    mirt_check(mode < VeskTimerModeMax);
    return vesk_timer_get_mode_names()[mode];
}

const char* vesk_timer_state_name(VeskTimerState state) {
    static const char* const kNames[VeskTimerStateMax] = {"Idle", "Work", "Rest"};
    mirt_check(state < VeskTimerStateMax);
    return kNames[state];
}

// Zeroes the whole machine, so it starts Idle and not running, with index 0 and no snapshot
// timestamps. The config is copied as given; only set_config sanitizes.
void vesk_timer_machine_init(VeskTimerMachine* machine, const VeskTimerPort* port, void* context,
                             const VeskTimerConfig* config) {
    mirt_check(machine && port && config);
    memset(machine, 0, sizeof(*machine));
    machine->port = port;
    machine->port_context = context;
    machine->config = *config;
}

// Returns the seconds taken per clock second: 1, except in demo mode, where the step grows the
// more time remains. Example: 100 s left steps by 60, then 40 s by 30, 10 s by 5, and the last 5 s
// by 1.
uint32_t vesk_timer_calc_increment(const VeskTimerMachine* machine) {
    if (!machine->config.enable_demo_mode) return 1;
    const uint32_t remain = machine->time.remain_s;
    if (remain > 60) return 60;
    if (remain > 30) return 30;
    if (remain > 15) return 15;
    if (remain > 5) return 5;
    return 1;
}

void vesk_timer_update(VeskTimerMachine* machine, uint64_t now) {
    mirt_check(machine);
    VeskTimerMachine* m = machine;
    if (now < m->prev_tick_timestamp_ms) {
        // The clock went back: count from here.
        m->prev_tick_timestamp_ms = now;
        publish_tick(m);
        return;
    }
    // Whole seconds since the last counted tick; a call less than a second after it changes
    // nothing.
    const uint64_t steps = (now - m->prev_tick_timestamp_ms) / 1000;
    if (steps == 0) return;
    // An infinite timer only keeps its phase here: nothing is counted down or published.
    if (m->mode == VeskTimerModeInfinite) {
        m->prev_tick_timestamp_ms += steps * 1000;
        return;
    }
    // Example, no demo, 3 s left, 5 steps: the first pass takes the 3 s at once (n = min(3, 4)).
    // At i = 3, the remaining 0 is below the step, so next_state runs forced. In interval mode
    // that enters Rest, and the last step counts one second of it and publishes a single Tick; a
    // simple timer goes Idle and the loop ends.
    for (uint64_t i = 0; i < steps;) {
        const bool last = i == steps - 1;
        const uint32_t inc = vesk_timer_calc_increment(m);
        if (!last && inc == 1 && m->time.remain_s > 0) {
            // Plain one-second steps before the last publish nothing: take them at once.
            const uint64_t n = std::min<uint64_t>(m->time.remain_s, steps - 1 - i);
            m->time.remain_s -= (uint32_t)n;
            m->time.elapsed_s += (uint32_t)n;
            i += n;
            continue;
        }
        if (m->time.remain_s < inc) {
            // Forced before the last step, so an interval reached while catching up keeps running
            // and absorbs the remaining seconds. Only a transition at the last step follows the
            // autostart setting.
            next_state(m, !last);
            if (m->state == VeskTimerStateIdle) break;
        } else {
            m->time.remain_s -= inc;
            m->time.elapsed_s += inc;
            if (last) publish_tick(m);
        }
        i++;
    }
    // Whole seconds only: the clock reads milliseconds, and the part-second already past stays
    // counted toward the next step, so the count-down keeps its phase.
    m->prev_tick_timestamp_ms =
        m->state == VeskTimerStateIdle ? now : m->prev_tick_timestamp_ms + steps * 1000;
}

// Publishes the snapshot stored by the last request rather than a fresh one, so subscribers see
// the state right after that request.
void vesk_timer_notify_user_interacted(VeskTimerMachine* machine) {
    mirt_check(machine);
    MIRT_LOG_D(VESK_TIMER_TAG, "User interacted: %s", vesk_timer_state_name(machine->state));
    VeskTimerEvent event = event_of(VeskTimerEventTypeUserInteracted);
    event.user_interacted.snapshot = machine->user_snapshot;
    publish(machine, event);
}

// The mode is taken from config only here. From Idle the first interval starts forced; otherwise
// the interval in progress resumes with its time unchanged.
void vesk_timer_machine_start(VeskTimerMachine* machine) {
    mirt_check(machine);
    VeskTimerMachine* m = machine;
    MIRT_LOG_I(VESK_TIMER_TAG, "Starting");
    m->mode = m->config.mode;
    publish_mode(m);
    if (m->state == VeskTimerStateIdle) {
        next_state(m, true);
        MIRT_LOG_I(VESK_TIMER_TAG, "Started");
    } else {
        start_timer(m);
        publish_state(m);
        publish_tick(m);
        MIRT_LOG_I(VESK_TIMER_TAG, "Resumed");
    }
    schedule_notify_user_interacted(m);
}

// Stops and returns to Idle without a StateChanged or IntervalEnded event. Subscribers learn of it
// through the UserInteracted snapshot, whose type is then NotStarted.
void vesk_timer_machine_stop(VeskTimerMachine* machine) {
    mirt_check(machine);
    stop_timer(machine);
    machine->state = VeskTimerStateIdle;
    MIRT_LOG_I(VESK_TIMER_TAG, "Stopped");
    schedule_notify_user_interacted(machine);
}

void vesk_timer_machine_toggle(VeskTimerMachine* machine) {
    mirt_check(machine);
    if (machine->timer_running) {
        stop_timer(machine);
        MIRT_LOG_I(VESK_TIMER_TAG, "Paused");
    } else {
        start_timer(machine);
        MIRT_LOG_I(VESK_TIMER_TAG, "Resumed");
    }
    publish_paused(machine);
    schedule_notify_user_interacted(machine);
}

void vesk_timer_machine_skip(VeskTimerMachine* machine) {
    mirt_check(machine);
    if (!machine->timer_running) return;
    next_state(machine, true);
    schedule_notify_user_interacted(machine);
}

void vesk_timer_machine_add_time(VeskTimerMachine* machine, int32_t time_mn) {
    mirt_check(machine);
    VeskTimerMachine* m = machine;
    // Ignored when paused or stopped, and for zero.
    if (!m->timer_running || time_mn == 0) return;
    if (m->mode == VeskTimerModeInfinite) {
        if (time_mn > 0) infinite_to_simple(m);
        return;
    }
    const int64_t r = m->time.remain_s;
    const int64_t d = (int64_t)time_mn * 60;
    // Shortening a timer that already has less than VESK_TIMER_ADD_MIN_S left does nothing.
    if (d < 0 && r < VESK_TIMER_ADD_MIN_S) return;
    const int64_t rem = r % d;  // sign of r, never negative
    // Rounds to a whole step. With r = 150 s, adding 5 min (d = 300) gives rem 150, so 150 + 300 -
    // 150 = 300. Taking 5 min from r = 450 gives rem 150, so 300. An exact multiple such as 600
    // moves by d alone. The result is then clamped to the mode's range.
    int64_t value = rem == 0 ? r + d : (d > 0 ? r + d - rem : r - rem);
    value = std::clamp<int64_t>(value, VESK_TIMER_ADD_MIN_S, add_time_limit_s(m));
    m->time.remain_s = (uint32_t)value;
    // Goes through start_timer even when already running, which restarts the poll and counts the
    // next second from now.
    start_timer(m);
    publish_tick(m);
    schedule_notify_user_interacted(m);
    MIRT_LOG_I(VESK_TIMER_TAG, "Interval override");
}

// remain_s is not recomputed, so new interval times apply from the next interval that next_state
// enters.
void vesk_timer_machine_set_config(VeskTimerMachine* machine, const VeskTimerConfig* config) {
    mirt_check(machine && config);
    machine->config = *config;
    vesk_timer_config_sanitize(&machine->config);
}

void vesk_timer_machine_get_cycles(const VeskTimerMachine* machine, VeskTimerCycles* cycles) {
    mirt_check(machine && cycles);
    // Example: index 4, the third work interval, gives 4 / 2 + 1 = 3; the rest at index 3 still
    // counts as cycle 2.
    cycles->done_count = machine->current_interval_index / 2 + 1;
    cycles->total_count = machine->config.cycle_count;
}

// Stamped with the port clock. Idle gives NotStarted with only the timestamp; otherwise the type
// follows the mode, with times in milliseconds and total = elapsed + remaining.
void vesk_timer_make_snapshot(VeskTimerMachine* machine, VeskTimerSnapshot* snapshot) {
    mirt_check(machine && snapshot);
    const VeskTimerMachine* m = machine;
    memset(snapshot, 0, sizeof(*snapshot));
    snapshot->timestamp_ms = now_ms(machine);
    if (m->state == VeskTimerStateIdle) {
        snapshot->type = VeskTimerSnapshotTypeNotStarted;
        return;
    }
    const bool paused = !m->timer_running;
    switch (m->mode) {
        case VeskTimerModeInfinite:
            snapshot->type = VeskTimerSnapshotTypeInfinite;
            set_common(&snapshot->infinite.common, paused);
            break;
        case VeskTimerModeSimple:
            snapshot->type = VeskTimerSnapshotTypeSimple;
            set_common(&snapshot->simple.common, paused);
            snapshot->simple.time_left_ms = m->time.remain_s * 1000;
            break;
        case VeskTimerModeInterval: {
            snapshot->type = VeskTimerSnapshotTypeInterval;
            VeskTimerSnapshotInterval& in = snapshot->interval;
            set_common(&in.common, paused);
            in.state.index = m->current_interval_index;
            in.state.time_left_ms = m->time.remain_s * 1000;
            in.state.time_total_ms = (m->time.elapsed_s + m->time.remain_s) * 1000;
            in.settings.work_time_ms = m->config.work_time_mn * 60000;
            in.settings.rest_time_ms = m->config.rest_time_mn * 60000;
            in.settings.cycles_count = m->config.cycle_count;
            in.settings.is_autostart_enabled = m->config.enable_autostart;
            break;
        }
        default:
            mirt_crash("Invalid VeskTimerMode value");
    }
}

// Accepted only if newer than both the stored own snapshot and the last applied one, so a repeat
// of either is refused. An accepted NotStarted only stops the timer and goes Idle, publishing
// nothing.
bool vesk_timer_apply_snapshot(VeskTimerMachine* machine, const VeskTimerSnapshot* snapshot) {
    mirt_check(machine && snapshot);
    VeskTimerMachine* m = machine;
    const uint64_t newest = std::max(m->user_snapshot.timestamp_ms, m->last_applied_timestamp_ms);
    if (snapshot->timestamp_ms <= newest) {
        MIRT_LOG_D(VESK_TIMER_TAG, "Ignoring stale/own snapshot with timestamp %llu",
                   (unsigned long long)snapshot->timestamp_ms);
        return false;
    }
    if (!vesk_timer_snapshot_is_valid(snapshot)) {
        MIRT_LOG_W(VESK_TIMER_TAG, "Ignoring invalid snapshot with timestamp %llu",
                   (unsigned long long)snapshot->timestamp_ms);
        return false;
    }
    m->last_applied_timestamp_ms = snapshot->timestamp_ms;
    // The timer is stopped before the new state is set, so a paused snapshot leaves it stopped.
    stop_timer(m);
    bool paused = false;
    switch (snapshot->type) {
        case VeskTimerSnapshotTypeNotStarted:
            m->state = VeskTimerStateIdle;
            return true;
        case VeskTimerSnapshotTypeInfinite:
            m->mode = VeskTimerModeInfinite;
            m->state = VeskTimerStateWork;
            paused = snapshot->infinite.common.is_paused;
            break;
        case VeskTimerSnapshotTypeSimple:
            m->mode = VeskTimerModeSimple;
            m->state = VeskTimerStateWork;
            m->time.elapsed_s = 0;
            m->time.remain_s = snapshot->simple.time_left_ms / 1000;
            paused = snapshot->simple.common.is_paused;
            break;
        case VeskTimerSnapshotTypeInterval: {
            const VeskTimerSnapshotInterval& in = snapshot->interval;
            m->mode = VeskTimerModeInterval;
            m->current_interval_index = in.state.index;
            // Odd indices are rest, matching calc_state's order. Elapsed is total minus left; for
            // example, 1500000 and 600000 give 900 s.
            m->state = (in.state.index % 2) ? VeskTimerStateRest : VeskTimerStateWork;
            m->time.elapsed_s = (in.state.time_total_ms - in.state.time_left_ms) / 1000;
            m->time.remain_s = in.state.time_left_ms / 1000;
            m->config.cycle_count = in.settings.cycles_count;
            m->config.work_time_mn = in.settings.work_time_ms / 60000;
            m->config.rest_time_mn = in.settings.rest_time_ms / 60000;
            m->config.enable_autostart = in.settings.is_autostart_enabled;
            m->config.enable_intervals = true;
            paused = in.common.is_paused;
            break;
        }
        default:
            mirt_crash("Invalid VeskTimerSnapshotType value");
    }
    // config.mode follows the applied mode, because vesk_timer_machine_start takes the mode from
    // config.
    m->config.mode = m->mode;
    if (!paused) start_timer(m);
    // Set after start_timer, so the next update counts from the snapshot's moment and the time
    // since it was taken is counted down.
    m->prev_tick_timestamp_ms = snapshot->timestamp_ms;
    publish_mode(m);
    publish_state(m);
    publish_tick(m);
    publish_paused(m);
    return true;
}
