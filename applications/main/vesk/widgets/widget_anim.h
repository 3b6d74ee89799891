// Small helpers the app's widgets share for their toolkit animations (GUI lock held).
#pragma once

#include <cstdint>

#include "ui/anim.h"
#include "ui/obj.h"

// An animation of `var` through `exec` from `from` to `to` in `ms` milliseconds, linear, once;
// the caller adds delays, playback or repeats and starts it with ui_anim_start.
inline ui_anim vesk_widget_anim(void* var, ui_anim_exec_cb exec, int32_t from, int32_t to,
                                uint32_t ms) {
    ui_anim a;
    ui_anim_init(&a);
    a.var = var;
    a.exec_cb = exec;
    a.start_value = from;
    a.end_value = to;
    a.duration = ms;
    return a;
}

// Exec callback: the group opacity of the object `var` (it and everything under it).
inline void vesk_widget_set_opa(void* var, int32_t opa) {
    ui_obj_set_style_num(static_cast<ui_obj*>(var), UI_PROP_OPA, opa);
}
