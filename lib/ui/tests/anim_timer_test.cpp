// Animation paths, delay, repeat, playback, ready callbacks; timers, pause and period 0.
#include <vector>

#include "test_util.h"

namespace {

// Collects every value an animation applies and counts the ready callbacks.
struct Recorder {
    std::vector<int32_t> values;
    int ready = 0;
};
void record(void* var, int32_t v) {
    static_cast<Recorder*>(var)->values.push_back(v);
}
void on_ready(ui_anim* a) {
    static_cast<Recorder*>(a->var)->ready++;
}

TEST(AnimPath, KnownValues) {
    struct Case {
        const char* name;
        ui_anim_path_cb path;
        int32_t t, expect;
    } cases[] = {
        {"linear", ui_anim_path_linear, 256, 256},
        {"ease_in_out_mid", ui_anim_path_ease_in_out, 512, 512},
        {"ease_in_half", ui_anim_path_ease_in, 512, 323},    // CSS ease-in(0.5) = 0.3153
        {"ease_out_half", ui_anim_path_ease_out, 512, 701},  // 1 - 0.3153
        {"ease_in_start", ui_anim_path_ease_in, 0, 0},
        {"ease_out_end", ui_anim_path_ease_out, 1024, 1024},
        {"step_before_end", ui_anim_path_step, 1023, 0},
        {"step_end", ui_anim_path_step, 1024, 1024},
    };
    ui_anim a;
    ui_anim_init(&a);
    // Paths map time 0..1024 to progress 0..1024, and each case allows an error of 1.
    for (const auto& c : cases) EXPECT_NEAR(c.path(&a, c.t), c.expect, 1) << c.name;
}

TEST(AnimPath, EaseOutMirrorsEaseInAndPathsAreMonotonic) {
    ui_anim a;
    ui_anim_init(&a);
    // The control points use the same 0..1024 scale.
    a.bezier[0] = 307, a.bezier[1] = 0, a.bezier[2] = 307, a.bezier[3] = 1024;
    ui_anim_path_cb paths[] = {ui_anim_path_ease_in, ui_anim_path_ease_out,
                               ui_anim_path_ease_in_out, ui_anim_path_bezier3};
    for (int32_t t = 0; t <= 1024; t += 16) {
        // ease_out at t mirrors ease_in at 1024 - t, so the two sum to 1024.
        EXPECT_NEAR(ui_anim_path_ease_in(&a, t) + ui_anim_path_ease_out(&a, 1024 - t), 1024, 1)
            << t;
        if (t == 0) continue;
        for (auto p : paths) EXPECT_GE(p(&a, t), p(&a, t - 16)) << t;
    }
    EXPECT_LT(ui_anim_path_bezier3(&a, 200), 200);  // slow start
}

class AnimTest : public UiTest {};

TEST_F(AnimTest, LinearValuesDelayAndReady) {
    Recorder r;
    ui_anim a;
    ui_anim_init(&a);
    a.var = &r;
    a.exec_cb = record;
    a.ready_cb = on_ready;
    a.start_value = 0;
    a.end_value = 100;
    a.duration = 160;
    a.delay = 32;
    ui_anim_start(&a);
    ASSERT_EQ(r.values.size(), 1u);  // start value applied at once
    // After the 32-tick delay the value is still the start value. 80 ticks into a 160-tick run
    // gives 100 * 80 / 160 = 50, and ready fires once at the end.
    run_for(32, 16);
    EXPECT_EQ(r.values.back(), 0);
    run_for(80, 16);
    EXPECT_EQ(r.values.back(), 50);
    EXPECT_EQ(r.ready, 0);
    run_for(80, 16);
    EXPECT_EQ(r.values.back(), 100);
    EXPECT_EQ(r.ready, 1);
    EXPECT_EQ(ui_anim_count_running(), 0u);
}

TEST_F(AnimTest, PlaybackAndRepeat) {
    Recorder r;
    ui_anim a;
    ui_anim_init(&a);
    a.var = &r;
    a.exec_cb = record;
    a.ready_cb = on_ready;
    a.start_value = 0;
    a.end_value = 64;
    a.duration = 64;
    a.playback_duration = 32;
    // One repeat means the forward and backward passes run twice, so ready fires only after the
    // second return to 0.
    a.repeat_count = 1;
    ui_anim_start(&a);
    run_for(64, 16);
    EXPECT_EQ(r.values.back(), 64);
    run_for(32, 16);
    EXPECT_EQ(r.values.back(), 0);  // back in half the time
    run_for(64, 16);
    EXPECT_EQ(r.values.back(), 64);  // the repeat
    EXPECT_EQ(r.ready, 0);
    run_for(32, 16);
    EXPECT_EQ(r.values.back(), 0);
    EXPECT_EQ(r.ready, 1);
}

TEST_F(AnimTest, StartingAgainReplacesAndDeleteStops) {
    Recorder r;
    ui_anim a;
    ui_anim_init(&a);
    a.var = &r;
    a.exec_cb = record;
    a.end_value = 10;
    a.repeat_count = UI_ANIM_REPEAT_INFINITE;
    // Starting with the same var and exec_cb again replaces the running animation instead of
    // adding a second one. Deleting it stops any further values.
    ui_anim_start(&a);
    ui_anim_start(&a);
    EXPECT_EQ(ui_anim_count_running(), 1u);
    EXPECT_TRUE(ui_anim_delete(&r, record));
    EXPECT_FALSE(ui_anim_delete(&r, record));
    size_t n = r.values.size();
    run_for(100, 16);
    EXPECT_EQ(r.values.size(), n);
}

TEST_F(AnimTest, SpeedToTime) {
    // The expectations match distance * 1000 / speed rounded up, with the sign of the distance
    // ignored. That gives 200 * 1000 / 40 = 5000, and 10 * 1000 / 30 = 333.3, which rounds up to
    // 334.
    EXPECT_EQ(ui_anim_speed_to_time(40, 200), 5000u);
    EXPECT_EQ(ui_anim_speed_to_time(30, -10), 334u);
}

struct TimerLog {
    int runs = 0;
    std::vector<uint32_t> at;
};
void count_cb(ui_timer* t) {
    auto* log = static_cast<TimerLog*>(t->user_data);
    log->runs++;
    log->at.push_back(ui_tick());
}

class TimerTest : public UiTest {};

TEST_F(TimerTest, PeriodicPauseResumeAndRepeatCount) {
    TimerLog log;
    // A 33-tick timer runs three times in 100 ticks, with the first run at tick 1033.
    ui_timer* t = ui_timer_create(count_cb, 33, &log);
    run_for(100);
    EXPECT_EQ(log.runs, 3);
    EXPECT_EQ(log.at[0], 1033u);
    // While paused, the handler skips the timer but keeps it in the list.
    ui_timer_pause(t);
    run_for(100);
    EXPECT_EQ(log.runs, 3);
    ui_timer_resume(t);
    // repeat_count counts down from 2, and the handler deletes the timer on the run that reaches
    // 0.
    ui_timer_set_repeat_count(t, 2);
    run_for(200);
    EXPECT_EQ(log.runs, 5);  // deleted after two more runs
}

TEST_F(TimerTest, PeriodZeroRunsOnEveryPass) {
    TimerLog log;
    ui_timer_create(count_cb, 0, &log);
    // Period 0 is always due, so each handler call runs the timer once.
    for (int i = 0; i < 5; i++) ui_timer_handler();
    EXPECT_EQ(log.runs, 5);
}

TEST_F(TimerTest, HandlerReportsTimeToNextAndReady) {
    TimerLog log;
    ui_timer* t = ui_timer_create(count_cb, 50, &log);
    ui_tick_inc(20);
    // The timer was created 20 ticks ago with period 50, so at most 30 ticks remain.
    EXPECT_LE(ui_timer_handler(), 30u);
    // ui_timer_ready makes the elapsed time 51, so the next pass runs the timer.
    ui_timer_ready(t);
    ui_timer_handler();
    EXPECT_EQ(log.runs, 1);
}

void self_delete(ui_timer* t) {
    (*static_cast<int*>(t->user_data))++;
    ui_timer_delete(t);
}

// The deletion inside the callback is deferred until the handler's loop ends. The second pass no
// longer finds the timer.
TEST_F(TimerTest, TimerMayDeleteItselfInItsCallback) {
    int runs = 0;
    ui_timer_create(self_delete, 0, &runs);
    ui_timer_handler();
    ui_timer_handler();
    EXPECT_EQ(runs, 1);
}

}  // namespace
