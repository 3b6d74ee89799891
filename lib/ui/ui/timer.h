// Timers run by ui_timer_handler from the caller's loop, on the tick from the hooks.
#pragma once

#include <cstdint>

struct ui_timer;
using ui_timer_cb = void (*)(ui_timer* t);

struct ui_timer {
    ui_timer_cb cb;
    void* user_data;
    uint32_t period;  // 0: every pass of the handler
    uint32_t last_run;
    int32_t repeat_count;  // -1 forever
    bool paused;
    bool deleted;
    ui_timer* next;
};

ui_timer* ui_timer_create(ui_timer_cb cb, uint32_t period, void* user_data);
void ui_timer_delete(ui_timer* t);
void ui_timer_pause(ui_timer* t);
void ui_timer_resume(ui_timer* t);
void ui_timer_set_period(ui_timer* t, uint32_t period);
void ui_timer_set_repeat_count(ui_timer* t, int32_t count);
void ui_timer_reset(ui_timer* t);  // restarts the period from now
void ui_timer_ready(ui_timer* t);  // runs at the next pass
// Runs every due timer once; returns ms until the next one is due (0xFFFFFFFF if none).
uint32_t ui_timer_handler();
