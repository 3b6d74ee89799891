// Animations: value = start + (end - start) * path(time), with delay, repeat and playback.
#include "ui/anim.h"

#include <cmath>
#include <cstring>

#include "src/internal.h"
#include "ui/hooks.h"

using namespace ui_internal;

namespace {

// Unlinks and frees every animation marked deleted, walking through the addresses of next pointers
// so the list head is handled like any other link.
void sweep() {
    auto& g = globals();
    for (ui_anim** p = &g.anims; *p;) {
        if ((*p)->deleted) {
            ui_anim* a = *p;
            *p = a->next;
            ui_free(a);
        } else {
            p = &(*p)->next;
        }
    }
    g.anims_need_sweep = false;
}

// While any list walk is active (anim_iterating nonzero), freeing waits for the sweep at the end
// of that walk, so a walker never follows a freed next pointer.
void remove(ui_anim* a) {
    a->deleted = true;
    if (globals().anim_iterating)
        globals().anims_need_sweep = true;
    else
        sweep();
}

// Maps elapsed time to the path's input, then scales end minus start by the path's output. act is
// capped at duration and scaled to 0..UI_BEZIER_MAX. Example: duration 500, act 250, linear path,
// start 0 and end 100 give a t of half UI_BEZIER_MAX and a value of 50. A zero duration jumps
// straight to the end value, and the 64-bit products keep large ranges from overflowing.
int32_t value_at(const ui_anim* a, int32_t act) {
    int32_t t =
        a->duration == 0
            ? UI_BEZIER_MAX
            : int32_t(int64_t(std::min<int64_t>(act, a->duration)) * UI_BEZIER_MAX / a->duration);
    int32_t p = a->path_cb(a, t);
    return a->start_value + int32_t(int64_t(a->end_value - a->start_value) * p / UI_BEZIER_MAX);
}

// After the start, an unchanged value does not call exec_cb again.
void apply(ui_anim* a, int32_t v) {
    if (v == a->current_value && a->started) return;
    a->current_value = v;
    if (a->exec_cb) a->exec_cb(a->var, v);
}

// Advances one animation; returns false when it has finished.
bool step(ui_anim* a, uint32_t elapsed) {
    // A negative act_time is the delay still left before the run, repeat or playback begins;
    // nothing is applied until it reaches zero.
    a->act_time += int32_t(elapsed);
    if (a->act_time < 0) return true;
    if (!a->started) {
        a->started = true;
        if (a->start_cb) a->start_cb(a);
    }
    apply(a, value_at(a, a->act_time));
    if (a->deleted) return true;  // deleted by its own callback
    if (a->act_time < int32_t(a->duration)) return true;
    // end of a run
    if (a->playback_duration && !a->playing_back) {
        a->playing_back = true;
        std::swap(a->start_value, a->end_value);
        std::swap(a->duration, a->playback_duration);
        a->act_time = -int32_t(a->playback_delay);
        return true;
    }
    if (a->playing_back) {
        a->playing_back = false;
        std::swap(a->start_value, a->end_value);
        std::swap(a->duration, a->playback_duration);
    }
    // repeat_count 0 means finished; UI_ANIM_REPEAT_INFINITE is never decremented.
    if (a->repeat_count == 0) return false;
    if (a->repeat_count != UI_ANIM_REPEAT_INFINITE) a->repeat_count--;
    a->act_time = -int32_t(a->repeat_delay);
    return true;
}

}  // namespace

void ui_anim_init(ui_anim* a) {
    memset(a, 0, sizeof *a);
    a->duration = 500;
    a->path_cb = ui_anim_path_linear;
}

// Starting replaces any animation with the same var and exec callback, so at most one runs per
// pair when exec_cb is set. The copy is pushed at the list head with its delay as a negative
// act_time, and exec_cb receives the start value at once.
ui_anim* ui_anim_start(const ui_anim* src) {
    UI_CHECK(src->path_cb);
    if (src->exec_cb) ui_anim_delete(src->var, src->exec_cb);
    ui_anim* a = static_cast<ui_anim*>(ui_malloc(sizeof(ui_anim)));
    *a = *src;
    a->act_time = -int32_t(a->delay);
    a->playing_back = false;
    a->started = false;
    a->deleted = false;
    a->last_tick = ui_tick();
    a->current_value = a->start_value;
    a->next = globals().anims;
    globals().anims = a;
    if (a->exec_cb) a->exec_cb(a->var, a->start_value);
    return a;
}

// A null exec_cb matches every animation on var. The counter defers freeing until the walk ends,
// and the sweep then runs only if no outer walk, such as anim_handler reaching here through a
// callback, is still active.
bool ui_anim_delete(void* var, ui_anim_exec_cb exec_cb) {
    bool any = false;
    auto& g = globals();
    g.anim_iterating++;
    for (ui_anim* a = globals().anims; a; a = a->next) {
        if (!a->deleted && a->var == var && (!exec_cb || a->exec_cb == exec_cb)) {
            remove(a);
            any = true;
        }
    }
    g.anim_iterating--;
    if (g.anims_need_sweep && !g.anim_iterating) sweep();
    return any;
}

ui_anim* ui_anim_get(void* var, ui_anim_exec_cb exec_cb) {
    for (ui_anim* a = globals().anims; a; a = a->next)
        if (!a->deleted && a->var == var && a->exec_cb == exec_cb) return a;
    return nullptr;
}

uint32_t ui_anim_count_running() {
    uint32_t n = 0;
    for (ui_anim* a = globals().anims; a; a = a->next) n += a->deleted ? 0 : 1;
    return n;
}

// Converts a speed in units per second to milliseconds, rounding up: speed 30 and distance 100
// give (100000 + 29) / 30 = 3334. The sign of distance is ignored.
uint32_t ui_anim_speed_to_time(uint32_t speed, int32_t distance) {
    UI_CHECK(speed > 0);
    uint32_t d = uint32_t(distance < 0 ? -distance : distance);
    return uint32_t((uint64_t(d) * 1000 + speed - 1) / speed);
}

int32_t ui_anim_path_linear(const ui_anim*, int32_t t) {
    return t;
}
int32_t ui_anim_path_step(const ui_anim*, int32_t t) {
    return t >= UI_BEZIER_MAX ? UI_BEZIER_MAX : 0;
}
int32_t ui_anim_path_ease_in(const ui_anim*, int32_t t) {
    return ui_cubic_bezier(t, 430, 0, 1024, 1024);
}
int32_t ui_anim_path_ease_out(const ui_anim*, int32_t t) {
    return ui_cubic_bezier(t, 0, 0, 594, 1024);
}
int32_t ui_anim_path_ease_in_out(const ui_anim*, int32_t t) {
    return ui_cubic_bezier(t, 430, 0, 594, 1024);
}
int32_t ui_anim_path_bezier3(const ui_anim* a, int32_t t) {
    return ui_cubic_bezier(t, a->bezier[0], a->bezier[1], a->bezier[2], a->bezier[3]);
}

// Control points are in 1/1024 units. Forty bisection steps invert x(u) to find the curve
// parameter for t, and y at that parameter is rounded back to 1/1024 units. A t at or beyond
// either end returns 0 or UI_BEZIER_MAX directly.
int32_t ui_cubic_bezier(int32_t t, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    if (t <= 0) return 0;
    if (t >= UI_BEZIER_MAX) return UI_BEZIER_MAX;
    auto curve = [](double u, double p1, double p2) {
        double v = 1 - u;
        return 3 * v * v * u * p1 + 3 * v * u * u * p2 + u * u * u;
    };
    double X = t / 1024.0, P1x = x1 / 1024.0, P2x = x2 / 1024.0;
    // x(u) is monotonic for control x in [0, 1]: bisection
    double lo = 0, hi = 1, u = X;
    for (int i = 0; i < 40; i++) {
        u = (lo + hi) / 2;
        if (curve(u, P1x, P2x) < X)
            lo = u;
        else
            hi = u;
    }
    u = (lo + hi) / 2;
    return int32_t(std::lround(curve(u, y1 / 1024.0, y2 / 1024.0) * 1024.0));
}

namespace ui_internal {

void anim_handler() {
    auto& g = globals();
    uint32_t now = ui_tick();
    // Unsigned subtraction keeps the period check correct across tick wraparound.
    if (now - g.anim_last_run < UI_ANIM_PERIOD_MS) return;
    g.anim_last_run = now;
    g.anim_iterating++;
    for (ui_anim* a = g.anims; a; a = a->next) {
        if (a->deleted) continue;
        // Elapsed time is measured per animation from its own last tick, so one started mid-period
        // advances only by the time since it started.
        uint32_t elapsed = now - a->last_tick;
        a->last_tick = now;
        if (!step(a, elapsed)) {
            // ready_cb receives a copy holding the final values, while the record itself is only
            // marked deleted and freed by the sweep after the loop.
            ui_anim done = *a;
            remove(a);
            if (done.ready_cb) done.ready_cb(&done);
        }
    }
    g.anim_iterating--;
    if (g.anims_need_sweep && !g.anim_iterating) sweep();
}

// Marks every animation and frees them all at once, regardless of anim_iterating; ui_deinit calls
// it.
void anim_delete_all() {
    for (ui_anim* a = globals().anims; a; a = a->next) a->deleted = true;
    sweep();
}

}  // namespace ui_internal
