// Focus groups.
#include "ui/group.h"

#include <cstring>

#include "ui/hooks.h"

// Objects stay in insertion order in a growable array. focused is an index into objs or -1, and
// editing is only true while something is focused.
struct ui_group {
    ui_obj** objs;
    uint32_t count, cap;
    int32_t focused;  // -1: none
    bool wrap;
    bool editing;
    ui_group_focus_cb focus_cb;
    void* user_data;
};

namespace {

// The old object is defocused before the new one gets its state and events, and editing is cleared
// on every change. focus_cb runs even when focus is cleared to -1; passing the current index does
// nothing.
void set_focus(ui_group* g, int32_t idx) {
    if (idx == g->focused) return;
    if (g->focused >= 0) {
        ui_obj* old = g->objs[g->focused];
        ui_obj_remove_state(old, UI_STATE_FOCUSED | UI_STATE_EDITED);
        ui_obj_send_event(old, UI_EVENT_DEFOCUSED);
    }
    g->focused = idx;
    g->editing = false;
    if (idx >= 0) {
        ui_obj* obj = g->objs[idx];
        ui_obj_add_state(obj, UI_STATE_FOCUSED);
        ui_obj_send_event(obj, UI_EVENT_FOCUSED);
        ui_obj_scroll_to_view(obj, true);
    }
    if (g->focus_cb) g->focus_cb(g);
}

void move(ui_group* g, int32_t dir) {
    if (!g->count) return;
    int32_t n = int32_t(g->count);
    int32_t i = g->focused;
    // The search takes at most n steps, so focus stays put when no object is visible. Without
    // wrap, reaching either end stops the search.
    for (int32_t tries = 0; tries < n; tries++) {
        i += dir;
        if (i < 0 || i >= n) {
            if (!g->wrap) return;
            // (i + n) % n turns n into 0 and -1 into n - 1.
            i = (i + n) % n;
        }
        if (ui_obj_is_visible(g->objs[i])) {
            set_focus(g, i);
            return;
        }
    }
}

}  // namespace

ui_group* ui_group_create() {
    ui_group* g = static_cast<ui_group*>(ui_malloc(sizeof(ui_group)));
    g->focused = -1;
    g->wrap = true;
    return g;
}

void ui_group_delete(ui_group* g) {
    if (!g) return;
    // Members only lose their back-pointer here; no state is removed and no events are sent.
    for (uint32_t i = 0; i < g->count; i++) g->objs[i]->group = nullptr;
    ui_free(g->objs);
    ui_free(g);
}

void ui_group_add_obj(ui_group* g, ui_obj* obj) {
    UI_CHECK(g && obj);
    if (obj->group == g) return;
    if (obj->group) ui_group_remove_obj(obj);
    if (g->count == g->cap) {
        // Capacity grows 0, 4, 8, 16, so appends cost amortised constant time.
        g->cap = g->cap ? g->cap * 2 : 4;
        g->objs = static_cast<ui_obj**>(ui_realloc(g->objs, g->cap * sizeof(ui_obj*)));
    }
    g->objs[g->count++] = obj;
    obj->group = g;
    // The first object added to an empty group takes focus.
    if (g->focused < 0) set_focus(g, int32_t(g->count - 1));
}

void ui_group_remove_obj(ui_obj* obj) {
    ui_group* g = obj->group;
    if (!g) return;
    for (uint32_t i = 0; i < g->count; i++) {
        if (g->objs[i] != obj) continue;
        bool was_focused = g->focused == int32_t(i);
        if (was_focused) {
            // focused is set to -1 first, so set_focus below sends no DEFOCUSED event to the
            // removed object. An object that is being deleted keeps its state untouched.
            if (!obj->deleting) ui_obj_remove_state(obj, UI_STATE_FOCUSED | UI_STATE_EDITED);
            g->focused = -1;
        } else if (g->focused > int32_t(i)) {
            g->focused--;
        }
        memmove(&g->objs[i], &g->objs[i + 1], (g->count - i - 1) * sizeof(ui_obj*));
        g->count--;
        obj->group = nullptr;
        // Focus passes to the object that slid into the same slot, or else to the new last one.
        // For example, removing the focused index 2 of 3 focuses index 1.
        if (was_focused && g->count) set_focus(g, int32_t(i < g->count ? i : g->count - 1));
        return;
    }
}

// Removing from the end means each memmove moves zero bytes.
void ui_group_remove_all_objs(ui_group* g) {
    while (g->count) ui_group_remove_obj(g->objs[g->count - 1]);
}

void ui_group_focus_obj(ui_obj* obj) {
    ui_group* g = obj->group;
    if (!g) return;
    for (uint32_t i = 0; i < g->count; i++)
        if (g->objs[i] == obj) set_focus(g, int32_t(i));
}

void ui_group_focus_next(ui_group* g) {
    move(g, 1);
}
void ui_group_focus_prev(ui_group* g) {
    move(g, -1);
}
ui_obj* ui_group_get_focused(const ui_group* g) {
    return g->focused >= 0 ? g->objs[g->focused] : nullptr;
}
uint32_t ui_group_get_obj_count(const ui_group* g) {
    return g->count;
}
ui_obj* ui_group_get_obj(const ui_group* g, uint32_t i) {
    return i < g->count ? g->objs[i] : nullptr;
}
void ui_group_set_wrap(ui_group* g, bool wrap) {
    g->wrap = wrap;
}
bool ui_group_get_wrap(const ui_group* g) {
    return g->wrap;
}

void ui_group_set_editing(ui_group* g, bool editing) {
    ui_obj* f = ui_group_get_focused(g);
    // Editing can only be switched on while an object is focused, and the flag is copied into that
    // object's EDITED state.
    g->editing = editing && f;
    if (f) ui_obj_set_state(f, UI_STATE_EDITED, g->editing);
}

bool ui_group_get_editing(const ui_group* g) {
    return g->editing;
}
void ui_group_set_focus_cb(ui_group* g, ui_group_focus_cb cb) {
    g->focus_cb = cb;
}
void ui_group_set_user_data(ui_group* g, void* data) {
    g->user_data = data;
}
void* ui_group_get_user_data(const ui_group* g) {
    return g->user_data;
}
