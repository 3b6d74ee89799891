// The timer's state machine on a controllable clock: modes, transitions, catch-up, add time,
// snapshots and the debounced user-interaction event.
#include <cstring>

#include "machine_fixture.h"

namespace {

using T = VeskTimerEventType;
// Short aliases keep the expected event sequences readable.
constexpr T kTick = VeskTimerEventTypeTick;
constexpr T kMode = VeskTimerEventTypeModeChanged;
constexpr T kState = VeskTimerEventTypeStateChanged;
constexpr T kEnded = VeskTimerEventTypeIntervalEnded;
constexpr T kPaused = VeskTimerEventTypeTimerPaused;
constexpr T kUser = VeskTimerEventTypeUserInteracted;

// The settings are 1200000 ms of work (20 min), 300000 ms of rest (5 min), 3 cycles and false. The
// state triple is index, interval total in ms and time left in ms.
VeskTimerSnapshot interval_snapshot(uint64_t timestamp_ms, uint32_t index, uint32_t total_ms,
                                    uint32_t left_ms, bool paused) {
    VeskTimerSnapshot s = {};
    s.type = VeskTimerSnapshotTypeInterval;
    s.timestamp_ms = timestamp_ms;
    memcpy(s.interval.common.card_id, VESK_TIMER_CARD_ID_ZERO, sizeof(s.interval.common.card_id));
    s.interval.common.is_paused = paused;
    s.interval.state = {index, total_ms, left_ms};
    s.interval.settings = {1200000, 300000, 3, false};
    return s;
}

VeskTimerSnapshot simple_snapshot(uint64_t timestamp_ms, uint32_t left_ms, bool paused) {
    VeskTimerSnapshot s = {};
    s.type = VeskTimerSnapshotTypeSimple;
    s.timestamp_ms = timestamp_ms;
    memcpy(s.simple.common.card_id, VESK_TIMER_CARD_ID_ZERO, sizeof(s.simple.common.card_id));
    s.simple.common.is_paused = paused;
    s.simple.time_left_ms = left_ms;
    return s;
}

// Start publishes Mode, State and Tick with the full 60 s. Each one-second poll then publishes one
// Tick down to 0. The 61st poll ends the timer unforced, goes Idle and stops the poll.
TEST_F(MachineTest, SimpleMinuteCountsDownEverySecondAndEnds) {
    VeskTimerConfig config = config_with(VeskTimerModeSimple);
    config.time_mn = 1;
    init(config);
    vesk_timer_machine_start(&m);
    ASSERT_EQ(types(), (std::vector<T>{kMode, kState, kTick}));
    EXPECT_EQ(events[0].mode, VeskTimerModeSimple);
    EXPECT_EQ(events[1].state, VeskTimerStateWork);
    EXPECT_EQ(events[2].time.elapsed_s, 0u);
    EXPECT_EQ(events[2].time.remain_s, 60u);
    EXPECT_TRUE(poll_running);
    for (uint32_t s = 1; s <= 60; s++) {
        events.clear();
        run_seconds(1);
        ASSERT_EQ(types(), (std::vector<T>{kTick})) << s;
        EXPECT_EQ(events[0].time.elapsed_s, s);
        EXPECT_EQ(events[0].time.remain_s, 60 - s);
    }
    events.clear();
    run_seconds(1);
    ASSERT_EQ(types(), (std::vector<T>{kEnded}));
    EXPECT_FALSE(events[0].is_force_ended);
    EXPECT_EQ(m.state, VeskTimerStateIdle);
    EXPECT_FALSE(m.timer_running);
    EXPECT_FALSE(poll_running);
}

// Thirty 33 ms polls reach 990 ms and count nothing. The 31st, at 1023 ms, counts one second and
// moves the base to exactly kStart + 1000 rather than to now.
TEST_F(MachineTest, PartSecondsCarryToTheNextPoll) {
    vesk_timer_machine_start(&m);
    const uint32_t full = m.time.remain_s;
    for (int i = 0; i < 30; i++) advance_ms(33);  // 990 ms
    EXPECT_EQ(m.time.remain_s, full);
    advance_ms(33);
    EXPECT_EQ(m.time.remain_s, full - 1);
    EXPECT_EQ(m.prev_tick_timestamp_ms, kStart + 1000);  // 23 ms count toward the next second
}

// Polls every 33 ms until the next poll would pass the minute, then steps exactly onto it. Exactly
// 60 seconds must be counted, and the base must land on the minute, showing no drift.
TEST_F(MachineTest, A33MsPollKeepsThePhaseOfTheSeconds) {
    vesk_timer_machine_start(&m);
    const uint32_t full = m.time.remain_s;
    // A minute of polls: the part-second seen at each counted second is not lost.
    while (now + 33 <= kStart + 60000) advance_ms(33);
    advance_ms(kStart + 60000 - now);
    EXPECT_EQ(m.time.remain_s, full - 60);
    EXPECT_EQ(m.prev_tick_timestamp_ms, kStart + 60000);
}

// Interval timers with autostart: the states they pass through until Idle.
TEST_F(MachineTest, IntervalTimerRunsItsCyclesWithoutARestAfterTheLast) {
    // The expected states include no Rest after the final Work.
    const struct {
        uint32_t cycles;
        std::vector<VeskTimerState> states;
    } cases[] = {
        {1, {VeskTimerStateWork}},
        {3,
         {VeskTimerStateWork, VeskTimerStateRest, VeskTimerStateWork, VeskTimerStateRest,
          VeskTimerStateWork}},
    };
    for (const auto& c : cases) {
        VeskTimerConfig config = config_with(VeskTimerModeInterval);
        config.cycle_count = c.cycles;
        config.work_time_mn = 1;
        config.rest_time_mn = 1;
        config.enable_autostart = true;
        init(config);
        vesk_timer_machine_start(&m);
        // Allows 61 s per interval (60 counted plus the ending poll) and 5 s spare. For 3 cycles
        // that is 5 × 61 + 5 = 310 s.
        run_seconds(61 * (uint32_t)c.states.size() + 5);
        std::vector<VeskTimerState> seen;
        for (const auto& e : events)
            if (e.type == kState) seen.push_back(e.state);
        EXPECT_EQ(seen, c.states) << c.cycles;
        EXPECT_EQ(m.state, VeskTimerStateIdle);
        // Only the end of the whole timer publishes IntervalEnded, even though autostart passes
        // through several intervals.
        EXPECT_EQ(count(kEnded), 1u);
    }
}

// A cycle count of 0 runs like one: a single work interval, then Idle.
TEST_F(MachineTest, ACycleCountOfZeroEndsAfterOneWorkInterval) {
    VeskTimerConfig config = config_with(VeskTimerModeInterval);
    config.cycle_count = 0;
    config.work_time_mn = 1;
    config.enable_autostart = true;
    init(config);
    vesk_timer_machine_start(&m);
    run_seconds(61);
    EXPECT_EQ(m.state, VeskTimerStateIdle);
    EXPECT_FALSE(m.timer_running);
}

TEST_F(MachineTest, WithoutAutostartTheRestWaitsForStart) {
    VeskTimerConfig config = config_with(VeskTimerModeInterval);
    config.work_time_mn = 1;
    init(config);
    vesk_timer_machine_start(&m);
    run_seconds(60);
    events.clear();
    run_seconds(1);
    ASSERT_EQ(types(), (std::vector<T>{kEnded}));
    EXPECT_FALSE(events[0].is_force_ended);
    EXPECT_EQ(m.state, VeskTimerStateRest);
    // 5 × 60 s is the default rest length loaded for the waiting Rest.
    EXPECT_EQ(m.time.remain_s, 5u * 60);
    EXPECT_EQ(m.time.elapsed_s, 0u);
    EXPECT_FALSE(m.timer_running);
    run_seconds(10);  // nothing counts while waiting
    EXPECT_EQ(m.time.remain_s, 5u * 60);

    events.clear();
    vesk_timer_machine_start(&m);
    // Starting a waiting Rest publishes the same Mode, State, Tick sequence as a fresh start.
    ASSERT_EQ(types(), (std::vector<T>{kMode, kState, kTick}));
    EXPECT_EQ(events[1].state, VeskTimerStateRest);
    EXPECT_TRUE(m.timer_running);
    run_seconds(1);
    EXPECT_EQ(m.time.remain_s, 5u * 60 - 1);
}

// With remain set to 2, one 5 s jump is caught up step by step. The catch-up runs into the Rest
// and keeps counting even with autostart off. Only the State change and two Ticks are published,
// and index 1 is the Rest.
TEST_F(MachineTest, AStallIsCaughtUpThroughTheIntervalEnd) {
    init(config_with(VeskTimerModeInterval));  // autostart off
    vesk_timer_machine_start(&m);
    m.time.remain_s = 2;
    events.clear();
    advance_ms(5000);
    // Steps 1 and 2 count down, step 3 ends the work by force, steps 4 and 5 count the rest.
    ASSERT_EQ(types(), (std::vector<T>{kState, kTick, kTick}));
    EXPECT_EQ(events[0].state, VeskTimerStateRest);
    EXPECT_EQ(events[1].time.remain_s, 300u);
    EXPECT_EQ(events[2].time.elapsed_s, 2u);
    EXPECT_EQ(events[2].time.remain_s, 298u);
    EXPECT_TRUE(m.timer_running);
    EXPECT_EQ(m.current_interval_index, 1u);
}

// A 24 h jump covers the whole default timer: three 20-minute works and two 5-minute rests, 70
// minutes. It gives four State changes, one forced IntervalEnded and Idle. The base ends at now.
TEST_F(MachineTest, ALongStallRunsTheWholeTimerOutAndStops) {
    init(config_with(VeskTimerModeInterval));  // 3 cycles of 20 + 5 minutes, autostart off
    vesk_timer_machine_start(&m);
    events.clear();
    advance_ms(24ull * 3600 * 1000);
    EXPECT_EQ(count(kState), 4u);  // rest, work, rest, work
    ASSERT_EQ(count(kEnded), 1u);
    EXPECT_TRUE(last(kEnded).is_force_ended);
    EXPECT_EQ(m.state, VeskTimerStateIdle);
    EXPECT_FALSE(poll_running);
    EXPECT_EQ(m.prev_tick_timestamp_ms, now);
}

// After the clock jumps back 10 s, a Tick is republished with remain unchanged and the base is
// moved to the earlier now. The next real second then counts normally.
TEST_F(MachineTest, TheClockGoingBackRebasesWithoutCounting) {
    vesk_timer_machine_start(&m);
    run_seconds(3);
    const VeskTimerTime before = m.time;
    events.clear();
    now -= 10000;
    vesk_timer_update(&m, now);
    ASSERT_EQ(types(), (std::vector<T>{kTick}));
    EXPECT_EQ(m.time.remain_s, before.remain_s);
    EXPECT_EQ(m.prev_tick_timestamp_ms, now);
    run_seconds(1);
    EXPECT_EQ(m.time.remain_s, before.remain_s - 1);
}

// In demo mode each one-second poll jumps the remain down the listed steps. The timer stays in
// Work at 0 and only the tenth poll ends it.
TEST_F(MachineTest, DemoModeTakesSixtySecondsInNineSteps) {
    VeskTimerConfig config = config_with(VeskTimerModeSimple);
    config.time_mn = 1;
    config.enable_demo_mode = true;
    init(config);
    vesk_timer_machine_start(&m);
    const uint32_t expected[] = {30, 15, 10, 5, 4, 3, 2, 1, 0};
    for (uint32_t remain : expected) {
        run_seconds(1);
        EXPECT_EQ(m.time.remain_s, remain);
    }
    EXPECT_EQ(m.state, VeskTimerStateWork);
    run_seconds(1);
    EXPECT_EQ(m.state, VeskTimerStateIdle);
}

// The cases show the rule: in Simple mode, 450 + 5 gives 600, 600 + 5 gives 900, and 450 − 5 gives
// 300. A remain under 300 ignores a negative step. Simple mode caps at 86400 s and Interval at
// 28800 s, so 1000 + 600 gives 28800.
TEST_F(MachineTest, AddTimeRoundsToTheStepAndKeepsItsLimits) {
    const struct {
        VeskTimerMode mode;
        uint32_t remain;
        int32_t add;
        uint32_t expected;
    } cases[] = {
        {VeskTimerModeSimple, 450, 5, 600},        {VeskTimerModeSimple, 600, 5, 900},
        {VeskTimerModeSimple, 450, -5, 300},       {VeskTimerModeSimple, 600, -5, 300},
        {VeskTimerModeSimple, 299, -5, 299},       {VeskTimerModeSimple, 86300, 5, 86400},
        {VeskTimerModeSimple, 120, 5, 300},        {VeskTimerModeSimple, 900, -5, 600},
        {VeskTimerModeSimple, 600, 0, 600},        {VeskTimerModeInterval, 28700, 5, 28800},
        {VeskTimerModeInterval, 1000, 600, 28800},
    };
    for (const auto& c : cases) {
        init(config_with(c.mode));
        vesk_timer_machine_start(&m);
        m.time.remain_s = c.remain;
        events.clear();
        vesk_timer_machine_add_time(&m, c.add);
        EXPECT_EQ(m.time.remain_s, c.expected) << c.remain << " " << c.add;
        // A Tick is expected only when the remain actually changes: not for 0, and not for a
        // negative add under 300 s.
        const bool changed = c.add != 0 && !(c.add < 0 && c.remain < 300);
        EXPECT_EQ(count(kTick), changed ? 1u : 0u) << c.remain << " " << c.add;
        // Whatever was added, the device's own snapshot stays one that clients accept.
        VeskTimerSnapshot snapshot;
        // The snapshot is taken after the add, so a capped or rounded remain must still pass
        // validation.
        vesk_timer_make_snapshot(&m, &snapshot);
        EXPECT_TRUE(vesk_timer_snapshot_is_valid(&snapshot)) << c.remain << " " << c.add;
    }
}

// The toggle pauses the timer, and a paused timer ignores add without publishing anything.
TEST_F(MachineTest, AddTimeNeedsARunningTimer) {
    init(config_with(VeskTimerModeSimple));
    vesk_timer_machine_start(&m);
    vesk_timer_machine_toggle(&m);
    const uint32_t remain = m.time.remain_s;
    events.clear();
    vesk_timer_machine_add_time(&m, 5);
    EXPECT_EQ(m.time.remain_s, remain);
    EXPECT_TRUE(events.empty());
}

// An infinite timer runs without a poll. A negative add is ignored. A positive add switches the
// live mode to a 300 s Simple Work and starts the poll, while config.mode stays Infinite.
TEST_F(MachineTest, AddingToAnInfiniteTimerMakesAFiveMinuteSimpleOne) {
    init(config_with(VeskTimerModeInfinite));
    vesk_timer_machine_start(&m);
    EXPECT_FALSE(poll_running);  // nothing to count
    EXPECT_TRUE(m.timer_running);
    events.clear();
    vesk_timer_machine_add_time(&m, -5);
    EXPECT_TRUE(events.empty());
    vesk_timer_machine_add_time(&m, 5);
    ASSERT_EQ(types(), (std::vector<T>{kMode, kState, kTick}));
    EXPECT_EQ(m.mode, VeskTimerModeSimple);
    EXPECT_EQ(m.state, VeskTimerStateWork);
    EXPECT_EQ(m.time.remain_s, 300u);
    EXPECT_EQ(m.config.mode, VeskTimerModeInfinite);
    EXPECT_TRUE(poll_running);
}

TEST_F(MachineTest, StopToggleAndSkip) {
    init(config_with(VeskTimerModeInterval));
    vesk_timer_machine_start(&m);

    events.clear();
    // Pausing publishes TimerPaused and stops the poll; resuming restarts it.
    vesk_timer_machine_toggle(&m);
    ASSERT_EQ(types(), (std::vector<T>{kPaused}));
    EXPECT_TRUE(events[0].timer_paused.is_paused);
    EXPECT_FALSE(poll_running);
    vesk_timer_machine_skip(&m);  // ignored while paused
    EXPECT_EQ(m.state, VeskTimerStateWork);
    vesk_timer_machine_toggle(&m);
    EXPECT_FALSE(last(kPaused).timer_paused.is_paused);
    EXPECT_TRUE(poll_running);

    // Skip starts the next interval at once, autostart or not.
    vesk_timer_machine_skip(&m);
    EXPECT_EQ(m.state, VeskTimerStateRest);
    EXPECT_TRUE(m.timer_running);
    vesk_timer_machine_skip(&m);
    vesk_timer_machine_skip(&m);
    // The index counts every interval: 3 cycles give indices 0 to 4 (work, rest, work, rest,
    // work).
    vesk_timer_machine_skip(&m);
    EXPECT_EQ(m.current_interval_index, 4u);
    events.clear();
    vesk_timer_machine_skip(&m);  // past the last interval
    ASSERT_EQ(types(), (std::vector<T>{kEnded}));
    EXPECT_TRUE(events[0].is_force_ended);
    EXPECT_EQ(m.state, VeskTimerStateIdle);

    vesk_timer_machine_start(&m);
    events.clear();
    // Stopping a running timer goes Idle silently, with no event.
    vesk_timer_machine_stop(&m);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(m.state, VeskTimerStateIdle);
    EXPECT_FALSE(m.timer_running);
    EXPECT_FALSE(poll_running);
}

// done_count counts the work intervals reached, including the current one. Indices 0 to 4 give 1,
// 1, 2, 2, 3.
TEST_F(MachineTest, CyclesCountWorkIntervals) {
    vesk_timer_machine_start(&m);
    VeskTimerCycles cycles;
    const uint32_t expected[] = {1, 1, 2, 2, 3};
    for (uint32_t done : expected) {
        vesk_timer_machine_get_cycles(&m, &cycles);
        EXPECT_EQ(cycles.done_count, done);
        EXPECT_EQ(cycles.total_count, 3u);
        vesk_timer_machine_skip(&m);
    }
}

// Start and toggle each start the debounce, giving 2 starts. The fixture never fires it, so the
// test calls notify itself. The single event carries the state after the last change: paused,
// stamped kStart + 200, with the default 20 minutes left.
TEST_F(MachineTest, UserInteractionsWithinTheDebounceGiveOneEventWithTheLastState) {
    init(config_with(VeskTimerModeSimple));
    vesk_timer_machine_start(&m);
    now += 200;
    vesk_timer_machine_toggle(&m);
    EXPECT_EQ(debounce_starts, 2);  // restarted: one event when it fires
    events.clear();
    vesk_timer_notify_user_interacted(&m);
    ASSERT_EQ(types(), (std::vector<T>{kUser}));
    const VeskTimerSnapshot& s = events[0].user_interacted.snapshot;
    EXPECT_EQ(s.type, VeskTimerSnapshotTypeSimple);
    EXPECT_TRUE(s.simple.common.is_paused);
    EXPECT_EQ(s.timestamp_ms, kStart + 200);
    EXPECT_EQ(s.simple.time_left_ms, 20u * 60000);
}

// time {446, 754} means elapsed 446 s and remain 754 s, which sum to the 1200 s work interval at
// index 2. Applied to a machine configured as Simple, the snapshot is stamped now + 1 so it is
// newer than the start. It replaces both the live mode and the config, recovering 20 work minutes
// from 1200000 ms.
TEST_F(MachineTest, SnapshotOfAnIntervalAndBack) {
    init(config_with(VeskTimerModeInterval));
    vesk_timer_machine_start(&m);
    m.current_interval_index = 2;
    m.time = {446, 754};
    VeskTimerSnapshot s;
    vesk_timer_make_snapshot(&m, &s);
    ASSERT_EQ(s.type, VeskTimerSnapshotTypeInterval);
    EXPECT_EQ(s.interval.state.time_total_ms, 1200000u);
    EXPECT_EQ(s.interval.state.time_left_ms, 754000u);
    EXPECT_EQ(s.interval.settings.work_time_ms, 1200000u);
    EXPECT_EQ(s.interval.settings.rest_time_ms, 300000u);
    EXPECT_STREQ(s.interval.common.card_id, VESK_TIMER_CARD_ID_ZERO);
    EXPECT_FALSE(s.interval.common.is_paused);

    init(config_with(VeskTimerModeSimple));
    s.timestamp_ms = now + 1;
    events.clear();
    ASSERT_TRUE(vesk_timer_apply_snapshot(&m, &s));
    EXPECT_EQ(types(), (std::vector<T>{kMode, kState, kTick, kPaused}));
    EXPECT_EQ(m.time.elapsed_s, 446u);
    EXPECT_EQ(m.time.remain_s, 754u);
    EXPECT_EQ(m.state, VeskTimerStateWork);
    EXPECT_EQ(m.mode, VeskTimerModeInterval);
    EXPECT_EQ(m.config.mode, VeskTimerModeInterval);
    EXPECT_EQ(m.config.work_time_mn, 20u);
    EXPECT_TRUE(m.timer_running);
}

// Taken 3 s earlier with 200 s left in the rest at index 1. The zero-length poll counts those 3
// seconds, giving 197.
TEST_F(MachineTest, AnAppliedSnapshotCountsTheTimeSinceItWasTaken) {
    const VeskTimerSnapshot s = interval_snapshot(now - 3000, 1, 300000, 200000, false);
    ASSERT_TRUE(vesk_timer_apply_snapshot(&m, &s));
    EXPECT_EQ(m.state, VeskTimerStateRest);
    advance_ms(0);
    EXPECT_EQ(m.time.remain_s, 197u);
}

// 125500 ms gives 125 s, dropping the part second. A paused snapshot leaves the timer not running
// with no poll.
TEST_F(MachineTest, APausedSimpleSnapshotShowsThePausedTimer) {
    const VeskTimerSnapshot s = simple_snapshot(now, 125500, true);
    events.clear();
    ASSERT_TRUE(vesk_timer_apply_snapshot(&m, &s));
    EXPECT_EQ(types(), (std::vector<T>{kMode, kState, kTick, kPaused}));
    EXPECT_TRUE(last(kPaused).timer_paused.is_paused);
    EXPECT_EQ(m.state, VeskTimerStateWork);
    EXPECT_EQ(m.time.remain_s, 125u);
    EXPECT_FALSE(m.timer_running);
    EXPECT_FALSE(poll_running);
}

// A NotStarted snapshot newer than the start stops the timer to Idle without publishing.
TEST_F(MachineTest, ANotStartedSnapshotStopsAndPublishesNothing) {
    vesk_timer_machine_start(&m);
    VeskTimerSnapshot s = {};
    s.type = VeskTimerSnapshotTypeNotStarted;
    s.timestamp_ms = now + 5;
    events.clear();
    ASSERT_TRUE(vesk_timer_apply_snapshot(&m, &s));
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(m.state, VeskTimerStateIdle);
    EXPECT_FALSE(poll_running);
}

// Start stamps its own snapshot at kStart, so an equal or older timestamp is refused and the
// default Interval mode stays. Once kStart + 5000 is applied, it becomes the bar, and kStart +
// 4000 is refused too.
TEST_F(MachineTest, OlderSnapshotsNeverReplaceNewerState) {
    vesk_timer_machine_start(&m);  // user snapshot stamped kStart
    const VeskTimerSnapshot own = simple_snapshot(kStart, 60000, false);
    EXPECT_FALSE(vesk_timer_apply_snapshot(&m, &own));
    const VeskTimerSnapshot older = simple_snapshot(kStart - 1, 60000, false);
    EXPECT_FALSE(vesk_timer_apply_snapshot(&m, &older));
    EXPECT_EQ(m.mode, VeskTimerModeInterval);

    const VeskTimerSnapshot newer = simple_snapshot(kStart + 5000, 60000, false);
    ASSERT_TRUE(vesk_timer_apply_snapshot(&m, &newer));
    // Another client's snapshot taken between the local change and the one just applied.
    const VeskTimerSnapshot between = simple_snapshot(kStart + 4000, 90000, false);
    EXPECT_FALSE(vesk_timer_apply_snapshot(&m, &between));
    EXPECT_EQ(m.time.remain_s, 60u);
}

TEST_F(MachineTest, InvalidSnapshotsLeaveTheTimerAlone) {
    vesk_timer_machine_start(&m);
    const VeskTimerState state = m.state;
    const VeskTimerTime time = m.time;
    // Default 3 cycles allow indices 0 to 4, so 5 is out of range.
    VeskTimerSnapshot s = interval_snapshot(now + 1, 5, 300000, 100000, false);  // index 5 of 3
    events.clear();
    EXPECT_FALSE(vesk_timer_apply_snapshot(&m, &s));
    s = simple_snapshot(now + 2, VESK_TIMER_SIMPLE_MAX_MS + 1, false);
    EXPECT_FALSE(vesk_timer_apply_snapshot(&m, &s));
    // Rejected snapshots publish nothing and leave state, remain and running untouched.
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(m.state, state);
    EXPECT_EQ(m.time.remain_s, time.remain_s);
    EXPECT_TRUE(m.timer_running);
}

// Out-of-range values fall back to defaults: mode 7 to Interval, 0 cycles to 3, 4 work minutes to
// 20 and 100000 minutes to 20. A rest of 90 and autostart pass through unchanged.
TEST_F(MachineTest, SetConfigReplacesValuesOutOfRangeByDefaults) {
    VeskTimerConfig config = vesk_timer_config_default;
    config.mode = (VeskTimerMode)7;
    config.cycle_count = 0;
    config.work_time_mn = 4;
    config.rest_time_mn = 90;
    config.time_mn = 100000;
    config.enable_autostart = true;
    vesk_timer_machine_set_config(&m, &config);
    EXPECT_EQ(m.config.mode, VeskTimerModeInterval);
    EXPECT_EQ(m.config.cycle_count, 3u);
    EXPECT_EQ(m.config.work_time_mn, 20u);
    EXPECT_EQ(m.config.rest_time_mn, 90u);
    EXPECT_EQ(m.config.time_mn, 20u);
    EXPECT_TRUE(m.config.enable_autostart);
}

TEST(VeskTimerNames, ModesAndStates) {
    // The names array is indexed by the mode enum, and Infinite is shown as "Off".
    const char* const* modes = vesk_timer_get_mode_names();
    EXPECT_STREQ(modes[VeskTimerModeInfinite], "Off");
    EXPECT_STREQ(modes[VeskTimerModeInterval], "Interval");
    EXPECT_STREQ(vesk_timer_state_name(VeskTimerStateRest), "Rest");
    // Asking for the name of VeskTimerStateMax ends the process.
    EXPECT_DEATH(vesk_timer_state_name(VeskTimerStateMax), "");
}

}  // namespace
