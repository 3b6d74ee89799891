// Focus groups: an ordered set of objects of which one is focused; next and previous move the
// focus, optionally without wrapping around.
#pragma once

#include <cstdint>

#include "ui/obj.h"

struct ui_group;
using ui_group_focus_cb = void (*)(ui_group* group);

ui_group* ui_group_create();
void ui_group_delete(ui_group* group);
void ui_group_add_obj(ui_group* group, ui_obj* obj);  // the first object added gets the focus
void ui_group_remove_obj(ui_obj* obj);
void ui_group_remove_all_objs(ui_group* group);
void ui_group_focus_obj(ui_obj* obj);
void ui_group_focus_next(ui_group* group);
void ui_group_focus_prev(ui_group* group);
ui_obj* ui_group_get_focused(const ui_group* group);
uint32_t ui_group_get_obj_count(const ui_group* group);
ui_obj* ui_group_get_obj(const ui_group* group, uint32_t index);
void ui_group_set_wrap(ui_group* group, bool wrap);
bool ui_group_get_wrap(const ui_group* group);
void ui_group_set_editing(ui_group* group, bool editing);  // edited state on the focused object
bool ui_group_get_editing(const ui_group* group);
void ui_group_set_focus_cb(ui_group* group, ui_group_focus_cb cb);
void ui_group_set_user_data(ui_group* group, void* data);
void* ui_group_get_user_data(const ui_group* group);
