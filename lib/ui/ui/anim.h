// Animations of an integer value over time, and the timer list that drives everything.
#pragma once

#include <cstdint>

constexpr uint32_t UI_ANIM_REPEAT_INFINITE = 0xFFFFFFFF;
constexpr int32_t UI_BEZIER_MAX = 1024;
// Animations advance on the handler passes at most this often.
constexpr uint32_t UI_ANIM_PERIOD_MS = 16;

struct ui_anim;
using ui_anim_exec_cb = void (*)(void* var, int32_t value);
using ui_anim_ready_cb = void (*)(ui_anim* a);
// Maps progress 0..UI_BEZIER_MAX of time to progress 0..UI_BEZIER_MAX of value.
using ui_anim_path_cb = int32_t (*)(const ui_anim* a, int32_t t);

struct ui_anim {
    void* var;
    ui_anim_exec_cb exec_cb;
    ui_anim_ready_cb ready_cb;
    ui_anim_ready_cb start_cb;  // called when the delay is over
    ui_anim_path_cb path_cb;
    void* user_data;
    int32_t start_value, end_value;
    uint32_t duration;
    uint32_t delay;
    uint32_t playback_duration;  // 0: no playback
    uint32_t playback_delay;
    uint32_t repeat_count;  // additional runs; UI_ANIM_REPEAT_INFINITE forever
    uint32_t repeat_delay;
    int32_t bezier[4];  // x1, y1, x2, y2 for ui_anim_path_bezier3, 0..1024
    // runtime
    int32_t act_time;
    int32_t current_value;
    bool playing_back;
    bool started;
    bool deleted;
    uint32_t last_tick;
    ui_anim* next;
};

void ui_anim_init(ui_anim* a);  // zero, linear path, duration 500
// Copies the description and starts it; an animation of the same var and exec_cb is replaced.
ui_anim* ui_anim_start(const ui_anim* a);
bool ui_anim_delete(void* var, ui_anim_exec_cb exec_cb);  // exec_cb null: any of var
ui_anim* ui_anim_get(void* var, ui_anim_exec_cb exec_cb);
uint32_t ui_anim_count_running();
// Duration for moving `distance` units at `speed` units per second.
uint32_t ui_anim_speed_to_time(uint32_t speed, int32_t distance);

int32_t ui_anim_path_linear(const ui_anim* a, int32_t t);
int32_t ui_anim_path_ease_in(const ui_anim* a, int32_t t);
int32_t ui_anim_path_ease_out(const ui_anim* a, int32_t t);
int32_t ui_anim_path_ease_in_out(const ui_anim* a, int32_t t);
int32_t ui_anim_path_bezier3(const ui_anim* a, int32_t t);  // uses a->bezier
int32_t ui_anim_path_step(const ui_anim* a, int32_t t);
// Cubic Bezier from (0,0) to (1024,1024) with control points (x1,y1), (x2,y2): y for x = t.
int32_t ui_cubic_bezier(int32_t t, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
