// Timers driven by ui_timer_handler on the hooks' tick.
#include "ui/timer.h"

#include "src/internal.h"
#include "ui/hooks.h"

using namespace ui_internal;

namespace {

// Unlinks and frees every timer marked deleted. It walks through a pointer to the previous link,
// so the list head needs no special case.
void sweep() {
    auto& g = globals();
    for (ui_timer** p = &g.timers; *p;) {
        if ((*p)->deleted) {
            ui_timer* t = *p;
            *p = t->next;
            ui_free(t);
        } else {
            p = &(*p)->next;
        }
    }
    g.timers_need_sweep = false;
}

}  // namespace

ui_timer* ui_timer_create(ui_timer_cb cb, uint32_t period, void* user_data) {
    UI_CHECK(cb);
    ui_timer* t = static_cast<ui_timer*>(ui_malloc(sizeof(ui_timer)));
    t->cb = cb;
    t->period = period;
    t->user_data = user_data;
    t->last_run = ui_tick();
    t->repeat_count = -1;
    // Timers are appended at the tail, so they run in creation order. A repeat_count of -1 means
    // unlimited, since only positive counts are decremented.
    ui_timer** tail = &globals().timers;
    while (*tail) tail = &(*tail)->next;
    *tail = t;
    return t;
}

void ui_timer_delete(ui_timer* t) {
    if (!t) return;
    t->deleted = true;
    // Inside ui_timer_handler the timer is only marked, and the sweep after the loop frees it. A
    // callback can therefore delete itself or other timers without breaking the list walk.
    if (globals().timer_iterating)
        globals().timers_need_sweep = true;
    else
        sweep();
}

void ui_timer_pause(ui_timer* t) {
    t->paused = true;
}
void ui_timer_resume(ui_timer* t) {
    t->paused = false;
}
void ui_timer_set_period(ui_timer* t, uint32_t period) {
    t->period = period;
}
void ui_timer_set_repeat_count(ui_timer* t, int32_t count) {
    t->repeat_count = count;
}
void ui_timer_reset(ui_timer* t) {
    t->last_run = ui_tick();
}
void ui_timer_ready(ui_timer* t) {
    // Makes the elapsed time period + 1, so the next handler pass runs the timer.
    t->last_run = ui_tick() - t->period - 1;
}

// Runs animations, then each due timer, and returns the ticks until the next timer is due, or
// 0xFFFFFFFF if none is pending. A period of 0 runs on every pass and gives 0. timer_iterating is
// a counter, so nested handler calls leave the sweep to the outermost one.
uint32_t ui_timer_handler() {
    auto& g = globals();
    ui_lock();
    anim_handler();
    g.timer_iterating++;
    uint32_t next = 0xFFFFFFFF;
    for (ui_timer* t = g.timers; t; t = t->next) {
        if (t->deleted || t->paused) continue;
        uint32_t elapsed = ui_tick_elapsed(t->last_run);
        if (t->period == 0 || elapsed >= t->period) {
            t->last_run = ui_tick();
            t->cb(t);
            // A timer with a positive count is deleted on the run that brings the count to 0.
            if (!t->deleted && t->repeat_count > 0 && --t->repeat_count == 0) ui_timer_delete(t);
            if (!t->deleted && !t->paused && t->period < next) next = t->period;
        } else if (t->period - elapsed < next) {
            next = t->period - elapsed;
        }
    }
    g.timer_iterating--;
    if (g.timers_need_sweep && !g.timer_iterating) sweep();
    ui_unlock();
    return next;
}

namespace ui_internal {
void timer_delete_all() {
    for (ui_timer* t = globals().timers; t; t = t->next) t->deleted = true;
    sweep();
}
}  // namespace ui_internal
