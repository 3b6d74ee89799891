// Object tree, classes, flags, states, events and style lookup.
#include "ui/obj.h"

#include <cstring>

#include "src/internal.h"
#include "ui/group.h"
#include "ui/hooks.h"
#include "ui/theme.h"

using namespace ui_internal;

// The root of the class chain shown here. It has no base, so walks along base pointers stop after
// it. Its callbacks are all null, so a plain object has no constructor, destructor, event handler
// or draw callback of its own.
const ui_class ui_obj_class = {nullptr, "obj",   sizeof(ui_obj), nullptr,
                               nullptr, nullptr, nullptr,        nullptr};

namespace {

// Recurses to the base first, so constructors run from the most basic class down to cls. Each
// constructor then sees the fields its bases already set. Destructors in delete_recursive run in
// the opposite order.
void call_constructors(const ui_class* cls, ui_obj* obj) {
    if (!cls) return;
    call_constructors(cls->base, obj);
    if (cls->constructor) cls->constructor(obj);
}

void add_child(ui_obj* parent, ui_obj* child) {
    // Grows the child array by doubling from 2 (0, 2, 4, 8, ...) only when it is full, so appends
    // cost amortised constant time.
    if (parent->child_count == parent->child_cap) {
        parent->child_cap = uint16_t(parent->child_cap ? parent->child_cap * 2 : 2);
        parent->children = static_cast<ui_obj**>(
            ui_realloc(parent->children, parent->child_cap * sizeof(ui_obj*)));
    }
    parent->children[parent->child_count++] = child;
}

// Removes the first slot holding child and shifts later siblings down, keeping their drawing
// order. It does nothing when child is not in the list.
void remove_child(ui_obj* parent, ui_obj* child) {
    for (uint16_t i = 0; i < parent->child_count; i++) {
        if (parent->children[i] == child) {
            memmove(&parent->children[i], &parent->children[i + 1],
                    (parent->child_count - i - 1) * sizeof(ui_obj*));
            parent->child_count--;
            return;
        }
    }
}

// Sets deleting first, so a ui_obj_delete on this object from a DELETE callback returns early
// instead of freeing it twice. The DELETE event goes out while the children, group and styles are
// still intact.
void delete_recursive(ui_obj* obj) {
    obj->deleting = 1;
    ui_obj_send_event(obj, UI_EVENT_DELETE);
    if (obj->group) ui_group_remove_obj(obj);
    // Always takes the last child. That child's own delete_recursive unlinks it from obj through
    // remove_child, so child_count drops each pass and nothing has to be shifted.
    while (obj->child_count) {
        ui_obj* c = obj->children[obj->child_count - 1];
        delete_recursive(c);
    }
    ui_anim_delete(obj, nullptr);
    // Destructors run from the most derived class to the base, the reverse of construction.
    for (const ui_class* c = obj->cls; c; c = c->base)
        if (c->destructor) c->destructor(obj);
    // Unlinking comes after the children are gone and the destructors have run, so the parent
    // still lists obj while its teardown callbacks run.
    if (obj->parent) remove_child(obj->parent, obj);
    for (uint8_t i = 0; i < obj->style_count; i++) {
        // Only local slots own their style, allocated in ui_obj_set_local_style. Shared styles
        // belong to the caller and are left untouched.
        if (obj->styles[i].local) {
            ui_style* s = const_cast<ui_style*>(obj->styles[i].style);
            ui_style_reset(s);
            ui_free(s);
        }
    }
    ui_free(obj->styles);
    ui_free(obj->events);
    ui_free(obj->children);
    ui_free(obj);
}

// These are the states that a parent with UI_OBJ_FLAG_STATE_TO_CHILDREN copies into its children.
uint16_t mirrored_states() {
    return UI_STATE_FOCUSED | UI_STATE_EDITED | UI_STATE_DISABLED;
}

// Returning on an unchanged state also ends the recursion into children. The style refresh comes
// before STATE_CHANGED, so the object is already invalidated and its layout marked when handlers
// run.
void apply_state(ui_obj* obj, uint16_t new_state) {
    if (obj->state == new_state) return;
    uint16_t diff = obj->state ^ new_state;
    obj->state = new_state;
    ui_obj_refresh_style(obj);
    ui_obj_send_event(obj, UI_EVENT_STATE_CHANGED);
    // Children are touched only when a mirrored bit actually changed. A change to any other bit
    // stays on this object.
    if ((obj->flags & UI_OBJ_FLAG_STATE_TO_CHILDREN) && (diff & mirrored_states())) {
        for (uint16_t i = 0; i < obj->child_count; i++) {
            ui_obj* c = obj->children[i];
            // A child keeps its own non-mirrored bits and takes all mirrored bits from the parent.
            // Example: when the parent goes to DISABLED, a child that was FOCUSED becomes DISABLED
            // with FOCUSED cleared. The recursion goes further only for children that carry the
            // flag themselves.
            uint16_t cs =
                uint16_t((c->state & ~mirrored_states()) | (new_state & mirrored_states()));
            apply_state(c, cs);
        }
    }
}

}  // namespace

// Builds an object of class cls under parent; with no parent, a new screen is made on the default
// display. The order matters. The object is linked and given its mirrored state before
// constructors run, and the theme is applied after them. The parent receives CHILD_CREATED last,
// with the finished object as the parameter.
ui_obj* ui_obj_class_create(const ui_class* cls, ui_obj* parent) {
    UI_CHECK(cls);
    if (!parent) {
        ui_display* disp = ui_display_get_default();
        UI_CHECK(disp);
        ui_obj* scr = ui_screen_create(disp);
        // Asking for a plain object without a parent returns the new screen itself rather than a
        // child of it.
        if (cls == &ui_obj_class) return scr;
        parent = scr;
    }
    ui_obj* obj = static_cast<ui_obj*>(ui_malloc(cls->instance_size));
    obj->cls = cls;
    obj->parent = parent;
    obj->disp = parent->disp;
    obj->flags = UI_OBJ_FLAG_CLICKABLE | UI_OBJ_FLAG_SCROLLABLE;
    obj->scrollbar_mode = ui_scrollbar_mode::Auto;
    // Inclusive coordinates with x2 < x1 and y2 < y1, so the object covers no area until layout
    // places it.
    obj->coords = ui_area{0, 0, -1, -1};
    add_child(parent, obj);
    if (parent->flags & UI_OBJ_FLAG_STATE_TO_CHILDREN)
        obj->state = parent->state & mirrored_states();
    call_constructors(cls, obj);
    ui_theme_apply(obj);
    mark_layout_dirty(obj);
    ui_obj_send_event_param(parent, UI_EVENT_CHILD_CREATED, obj);
    return obj;
}

ui_obj* ui_obj_create(ui_obj* parent) {
    return ui_obj_class_create(&ui_obj_class, parent);
}

void ui_obj_delete(ui_obj* obj) {
    UI_CHECK(obj);
    // A second delete while the first is still tearing down, for example one from a DELETE
    // callback, is ignored.
    if (obj->deleting) return;
    ui_display* disp = obj->disp;
    if (obj->parent) {
        // The area is invalidated before the tree is freed, while its coordinates still exist. The
        // parent's layout must then be redone without it.
        ui_obj_invalidate(obj);
        mark_layout_dirty(obj->parent);
    } else if (disp) {
        // a screen: detach from the display when it is one of its roots
        if (disp->screen == obj) disp->screen = nullptr;
        if (disp->layer_top == obj) disp->layer_top = nullptr;
        if (disp->layer_sys == obj) disp->layer_sys = nullptr;
        if (disp->layer_bottom == obj) disp->layer_bottom = nullptr;
    }
    delete_recursive(obj);
}

// Repaints the area once, then deletes children from the end. Each ui_obj_delete unlinks its
// child, so the loop ends when the array is empty.
void ui_obj_clean(ui_obj* obj) {
    ui_obj_invalidate(obj);
    while (obj->child_count) ui_obj_delete(obj->children[obj->child_count - 1]);
}

// Matches the exact class only; ui_obj_is_kind_of also accepts derived classes.
bool ui_obj_has_class(const ui_obj* obj, const ui_class* cls) {
    return obj && obj->cls == cls;
}

// True when cls is obj's class or any of its bases.
bool ui_obj_is_kind_of(const ui_obj* obj, const ui_class* cls) {
    if (!obj) return false;
    for (const ui_class* c = obj->cls; c; c = c->base)
        if (c == cls) return true;
    return false;
}

ui_obj* ui_obj_get_parent(const ui_obj* obj) {
    return obj->parent;
}
uint32_t ui_obj_get_child_count(const ui_obj* obj) {
    return obj->child_count;
}

// Negative indexes count from the end. With 3 children, -1 gives index 2, while -4 gives -1, which
// is out of range and returns nullptr.
ui_obj* ui_obj_get_child(const ui_obj* obj, int32_t index) {
    if (index < 0) index += obj->child_count;
    if (index < 0 || index >= obj->child_count) return nullptr;
    return obj->children[index];
}

// A root reports 0; -1 means the parent does not list obj.
int32_t ui_obj_get_index(const ui_obj* obj) {
    if (!obj->parent) return 0;
    for (uint16_t i = 0; i < obj->parent->child_count; i++)
        if (obj->parent->children[i] == obj) return i;
    return -1;
}

// Climbs to the parentless root, which can be a display layer as well as a screen.
ui_obj* ui_obj_get_screen(const ui_obj* obj) {
    while (obj->parent) obj = obj->parent;
    return const_cast<ui_obj*>(obj);
}

ui_display* ui_obj_get_display(const ui_obj* obj) {
    return obj->disp;
}

// A negative index counts from the end; an out-of-range index leaves the order unchanged.
void ui_obj_move_to_index(ui_obj* obj, int32_t index) {
    ui_obj* p = obj->parent;
    if (!p) return;
    if (index < 0) index += p->child_count;
    if (index < 0 || index >= p->child_count) return;
    remove_child(p, obj);
    // remove_child left a free slot at the end, so raising the count back stays within capacity.
    // The memmove then opens a gap at index. With [A, B, C], moving C to 0 goes [A, B], then [A,
    // A, B], then [C, A, B]. Moving A to 2 shifts nothing and gives [B, C, A].
    p->child_count++;
    memmove(&p->children[index + 1], &p->children[index],
            (p->child_count - index - 1) * sizeof(ui_obj*));
    p->children[index] = obj;
    mark_layout_dirty(p);
    ui_obj_invalidate(p);
}

void ui_obj_add_flag(ui_obj* obj, uint32_t flags) {
    // Invalidates before the flag is set, because a hidden object fails ui_obj_is_visible and its
    // area would no longer be queued for repaint.
    if ((flags & UI_OBJ_FLAG_HIDDEN) && !(obj->flags & UI_OBJ_FLAG_HIDDEN)) ui_obj_invalidate(obj);
    obj->flags |= flags;
    mark_layout_dirty(obj);
}

void ui_obj_remove_flag(ui_obj* obj, uint32_t flags) {
    bool was_hidden = obj->flags & UI_OBJ_FLAG_HIDDEN;
    obj->flags &= ~flags;
    // The mirror case: the area is invalidated only after HIDDEN is cleared, once the visibility
    // check passes again.
    if ((flags & UI_OBJ_FLAG_HIDDEN) && was_hidden) ui_obj_invalidate(obj);
    mark_layout_dirty(obj);
}

bool ui_obj_has_flag(const ui_obj* obj, uint32_t flags) {
    // Every requested bit must be set, so an empty mask is always true.
    return (obj->flags & flags) == flags;
}

// Anything without UI_OBJ_FLAG_ROOT counts as a widget.
bool ui_obj_is_widget(const ui_obj* obj) {
    return !(obj->flags & UI_OBJ_FLAG_ROOT);
}

// Offers each non-root child in order and keeps going after one accepts. The result is true if any
// offer returned true.
bool ui_obj_offer_to_widget_children(ui_obj* parent, bool (*offer)(ui_obj* widget, void* ctx),
                                     void* ctx) {
    UI_CHECK(parent && offer);
    bool taken = false;
    for (uint16_t i = 0; i < parent->child_count; i++) {
        ui_obj* child = parent->children[i];
        if (ui_obj_is_widget(child)) taken |= offer(child, ctx);
    }
    return taken;
}

void ui_obj_add_state(ui_obj* obj, uint16_t state) {
    apply_state(obj, obj->state | state);
}
void ui_obj_remove_state(ui_obj* obj, uint16_t state) {
    apply_state(obj, uint16_t(obj->state & ~state));
}
void ui_obj_set_state(ui_obj* obj, uint16_t state, bool on) {
    on ? ui_obj_add_state(obj, state) : ui_obj_remove_state(obj, state);
}
bool ui_obj_has_state(const ui_obj* obj, uint16_t state) {
    return (obj->state & state) == state;
}
void ui_obj_set_user_data(ui_obj* obj, void* data) {
    obj->user_data = data;
}
void* ui_obj_get_user_data(const ui_obj* obj) {
    return obj->user_data;
}

// False if obj or any of its ancestors is hidden.
bool ui_obj_is_visible(const ui_obj* obj) {
    for (; obj; obj = obj->parent)
        if (obj->flags & UI_OBJ_FLAG_HIDDEN) return false;
    return true;
}

// Appends one slot per call, so callbacks run in registration order and the same callback may be
// registered several times.
void ui_obj_add_event_cb(ui_obj* obj, ui_event_cb cb, ui_event_code code, void* user_data) {
    UI_CHECK(cb);
    obj->events = static_cast<ui_event_slot*>(
        ui_realloc(obj->events, (obj->event_count + 1) * sizeof(ui_event_slot)));
    obj->events[obj->event_count++] = ui_event_slot{cb, user_data, code};
}

// Removes only the first slot with cb, whatever its code or user data.
bool ui_obj_remove_event_cb(ui_obj* obj, ui_event_cb cb) {
    for (uint8_t i = 0; i < obj->event_count; i++) {
        if (obj->events[i].cb == cb) {
            memmove(&obj->events[i], &obj->events[i + 1],
                    (obj->event_count - i - 1) * sizeof(ui_event_slot));
            obj->event_count--;
            return true;
        }
    }
    return false;
}

void ui_obj_send_event(ui_obj* obj, ui_event_code code) {
    ui_obj_send_event_param(obj, code, nullptr);
}

// Only the most derived class's event handler runs; a base handler is reached only if the derived
// one calls it. User callbacks follow for slots matching code or UI_EVENT_ALL. Each one sees its
// own user_data in the shared event.
void ui_obj_send_event_param(ui_obj* obj, ui_event_code code, void* param) {
    ui_event e{code, obj, nullptr, param};
    for (const ui_class* c = obj->cls; c; c = c->base) {
        if (c->event) {
            c->event(obj, &e);
            break;
        }
    }
    for (uint8_t i = 0; i < obj->event_count; i++) {
        if (obj->events[i].code == code || obj->events[i].code == UI_EVENT_ALL) {
            e.user_data = obj->events[i].user_data;
            obj->events[i].cb(&e);
        }
    }
}

// ---- styles ----

void ui_obj_add_style(ui_obj* obj, const ui_style* style, ui_selector selector) {
    // style_count is kept below 255 because slot indexes here are 8-bit.
    UI_CHECK(style && obj->style_count < 255);
    obj->styles = static_cast<ui_style_slot*>(
        ui_realloc(obj->styles, (obj->style_count + 1) * sizeof(ui_style_slot)));
    // shared styles go before the local ones so that local values win at equal state
    uint8_t pos = obj->style_count;
    while (pos > 0 && obj->styles[pos - 1].local) pos--;
    // Local slots are appended at the end, so pos is the start of that local tail. With [S1, L1],
    // adding S2 gives [S1, S2, L1]. Because find_prop prefers later slots at equal state, a newer
    // shared style also beats an older one.
    memmove(&obj->styles[pos + 1], &obj->styles[pos],
            (obj->style_count - pos) * sizeof(ui_style_slot));
    obj->styles[pos] = ui_style_slot{style, selector, 0};
    obj->style_count++;
    ui_obj_refresh_style(obj);
}

void ui_obj_remove_style(ui_obj* obj, const ui_style* style, ui_selector selector) {
    // Removes every shared slot with this style and selector, duplicates included. The index
    // advances only when nothing was removed, so the slot shifted into i is checked too. Local
    // styles are never removed here.
    for (uint8_t i = 0; i < obj->style_count;) {
        if (!obj->styles[i].local && obj->styles[i].style == style &&
            obj->styles[i].selector == selector) {
            memmove(&obj->styles[i], &obj->styles[i + 1],
                    (obj->style_count - i - 1) * sizeof(ui_style_slot));
            obj->style_count--;
        } else {
            i++;
        }
    }
    ui_obj_refresh_style(obj);
}

void ui_obj_remove_style_all(ui_obj* obj) {
    // Frees the local styles the object owns; shared styles only lose their slot.
    for (uint8_t i = 0; i < obj->style_count; i++) {
        if (obj->styles[i].local) {
            ui_style* s = const_cast<ui_style*>(obj->styles[i].style);
            ui_style_reset(s);
            ui_free(s);
        }
    }
    ui_free(obj->styles);
    obj->styles = nullptr;
    obj->style_count = 0;
    ui_obj_refresh_style(obj);
}

// Keeps at most one local style per selector. It is created on first use and appended after the
// shared slots, so it overrides them at equal state.
void ui_obj_set_local_style(ui_obj* obj, ui_prop prop, ui_style_value value, ui_selector sel) {
    ui_style* local = nullptr;
    for (uint8_t i = 0; i < obj->style_count; i++) {
        if (obj->styles[i].local && obj->styles[i].selector == sel) {
            local = const_cast<ui_style*>(obj->styles[i].style);
            break;
        }
    }
    if (!local) {
        UI_CHECK(obj->style_count < 255);
        local = static_cast<ui_style*>(ui_malloc(sizeof(ui_style)));
        obj->styles = static_cast<ui_style_slot*>(
            ui_realloc(obj->styles, (obj->style_count + 1) * sizeof(ui_style_slot)));
        obj->styles[obj->style_count++] = ui_style_slot{local, sel, 1};
    } else {
        ui_style_value old;
        // If the existing value is bytewise identical, the refresh is skipped. A newly created
        // local style always refreshes.
        if (ui_style_get(local, prop, &old) && memcmp(&old, &value, sizeof value) == 0) return;
    }
    ui_style_set(local, prop, value);
    ui_obj_refresh_style(obj);
}

namespace {

// Selector bits 16-23 hold the part and bits 0-15 the state. A slot counts only if all its state
// bits are set on obj, and among those the one with the numerically largest state wins. Scanning
// from the end with <= makes the later slot win a tie. Example: if slots with state 0 and FOCUSED
// both set a prop on a focused object, the FOCUSED value wins because its state is greater than 0.
bool find_prop(const ui_obj* obj, ui_prop prop, uint32_t part, ui_style_value* out) {
    int best = -1;
    for (int i = obj->style_count - 1; i >= 0; i--) {
        const ui_style_slot& s = obj->styles[i];
        if ((s.selector & 0xFF0000) != part) continue;
        uint16_t st = uint16_t(s.selector & 0xFFFF);
        if ((st & obj->state) != st) continue;
        // Skips the lookup when this slot could not beat the current best.
        if (int(st) <= best) continue;
        ui_style_value v;
        if (ui_style_get(s.style, prop, &v)) {
            *out = v;
            best = st;
        }
    }
    return best >= 0;
}

}  // namespace

// Lookup order is the requested part first. For inherited props it then tries the object's MAIN
// part and each ancestor's MAIN part. The property default comes last.
ui_style_value ui_obj_get_style(const ui_obj* obj, ui_prop prop, uint32_t part) {
    ui_style_value v;
    if (find_prop(obj, prop, part, &v)) return v;
    if (ui_prop_inherits(prop)) {
        if (part != UI_PART_MAIN && find_prop(obj, prop, UI_PART_MAIN, &v)) return v;
        for (const ui_obj* p = obj->parent; p; p = p->parent)
            if (find_prop(p, prop, UI_PART_MAIN, &v)) return v;
    }
    return ui_prop_default(prop);
}

int32_t ui_obj_get_style_num(const ui_obj* obj, ui_prop prop, uint32_t part) {
    return ui_obj_get_style(obj, prop, part).num;
}
ui_color ui_obj_get_style_color(const ui_obj* obj, ui_prop prop, uint32_t part) {
    return ui_obj_get_style(obj, prop, part).color;
}
const ui_font* ui_obj_get_style_font(const ui_obj* obj, uint32_t part) {
    return static_cast<const ui_font*>(ui_obj_get_style(obj, UI_PROP_TEXT_FONT, part).ptr);
}

// Invalidation and layout are marked on obj alone; its children are not refreshed.
void ui_obj_refresh_style(ui_obj* obj) {
    ui_obj_invalidate(obj);
    mark_layout_dirty(obj);
}

namespace {
// Refreshes obj once even if it holds the style in several slots, then visits the whole subtree.
void refresh_users(ui_obj* obj, const ui_style* style) {
    for (uint8_t i = 0; i < obj->style_count; i++) {
        if (obj->styles[i].style == style) {
            ui_obj_refresh_style(obj);
            break;
        }
    }
    for (uint16_t i = 0; i < obj->child_count; i++) refresh_users(obj->children[i], style);
}
}  // namespace

// Only objects reachable from each display's bottom layer, active screen, top layer and system
// layer are refreshed.
void ui_style_changed(const ui_style* style) {
    for (ui_display* d = globals().displays; d; d = d->next) {
        for (ui_obj* root : {d->layer_bottom, d->screen, d->layer_top, d->layer_sys})
            if (root) refresh_users(root, style);
    }
}

void ui_obj_set_style_num(ui_obj* obj, ui_prop prop, int32_t v, ui_selector sel) {
    ui_obj_set_local_style(obj, prop, {.num = v}, sel);
}
void ui_obj_set_style_color(ui_obj* obj, ui_prop prop, ui_color c, ui_selector sel) {
    // Zeroing the whole value first makes the bytes the color leaves unused deterministic, which
    // the memcmp in ui_obj_set_local_style relies on.
    ui_style_value v{.num = 0};
    v.color = c;
    ui_obj_set_local_style(obj, prop, v, sel);
}
void ui_obj_set_style_font(ui_obj* obj, const ui_font* font, ui_selector sel) {
    ui_obj_set_local_style(obj, UI_PROP_TEXT_FONT, {.ptr = font}, sel);
}
// Each side goes through its own set call, so one call can refresh the object up to four times.
void ui_obj_set_style_pad(ui_obj* obj, int32_t l, int32_t r, int32_t t, int32_t b,
                          ui_selector sel) {
    ui_obj_set_style_num(obj, UI_PROP_PAD_LEFT, l, sel);
    ui_obj_set_style_num(obj, UI_PROP_PAD_RIGHT, r, sel);
    ui_obj_set_style_num(obj, UI_PROP_PAD_TOP, t, sel);
    ui_obj_set_style_num(obj, UI_PROP_PAD_BOTTOM, b, sel);
}

void ui_obj_invalidate(const ui_obj* obj) {
    ui_obj_invalidate_area(obj, obj->coords);
}

void ui_obj_invalidate_area(const ui_obj* obj, const ui_area& area) {
    // Requests made while the display is rendering are dropped, as are those for hidden objects or
    // empty areas.
    if (!obj->disp || obj->disp->rendering) return;
    if (!ui_obj_is_visible(obj)) return;
    ui_area a = area;
    if (a.empty()) return;
    // The area is clipped to every ancestor; an empty intersection means nothing visible changed.
    for (const ui_obj* p = obj->parent; p; p = p->parent)
        if (!ui_area_intersect(&a, a, p->coords)) return;
    ui_display_invalidate(obj->disp, a);
}
