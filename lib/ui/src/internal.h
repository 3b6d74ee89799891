// Library-private state and helpers shared by the toolkit's units.
#pragma once

#include "ui/anim.h"
#include "ui/display.h"
#include "ui/draw.h"
#include "ui/obj.h"
#include "ui/timer.h"

struct ui_event_slot {
    ui_event_cb cb;
    void* user_data;
    ui_event_code code;
};

namespace ui_internal {

struct Globals {
    bool initialized;
    ui_display* displays;
    ui_timer* timers;
    ui_anim* anims;
    uint32_t anim_last_run;
    int timer_iterating;
    int anim_iterating;
    bool timers_need_sweep;
    bool anims_need_sweep;
};
Globals& globals();

// A root object of a display (screen or layer), sized to the display.
ui_obj* create_root(ui_display* disp);
void layout_display(ui_display* disp);
void mark_layout_dirty(const ui_obj* obj);
void draw_obj_tree(ui_obj* root, ui_draw_ctx* ctx);
// Runs the animations due now (called first by the timer handler).
void anim_handler();
void anim_delete_all();
void timer_delete_all();
// Content box of an object in absolute coordinates.
ui_area content_area(const ui_obj* obj);
// Extent of the children (absolute), false when there are none.
bool children_extent(const ui_obj* obj, ui_area* out);
const ui_class* draw_class(const ui_obj* obj);

}  // namespace ui_internal
