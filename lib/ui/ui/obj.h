// The object tree: every visible element is a ui_obj of some class. Objects own their
// children; deleting an object deletes its subtree.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ui/style.h"
#include "ui/types.h"

struct ui_obj;
struct ui_display;
struct ui_group;
struct ui_draw_ctx;

enum ui_event_code : uint8_t {
    UI_EVENT_DELETE,
    UI_EVENT_FOCUSED,
    UI_EVENT_DEFOCUSED,
    UI_EVENT_STATE_CHANGED,
    UI_EVENT_VALUE_CHANGED,
    UI_EVENT_SIZE_CHANGED,
    // Sent to the parent once a new child is constructed and themed; `param` is the child.
    UI_EVENT_CHILD_CREATED,
    UI_EVENT_ALL = 0xFF,
};

struct ui_event {
    ui_event_code code;
    ui_obj* target;
    void* user_data;
    void* param;  // event specific (the child for UI_EVENT_CHILD_CREATED)
};
using ui_event_cb = void (*)(ui_event* e);

// An object class. Constructors run from the base class down, destructors the other way.
struct ui_class {
    const ui_class* base;
    const char* name;
    uint32_t instance_size;
    void (*constructor)(ui_obj* obj);
    void (*destructor)(ui_obj* obj);
    void (*event)(ui_obj* obj, ui_event* e);      // class event handler (optional)
    void (*draw)(ui_obj* obj, ui_draw_ctx* ctx);  // draws the content over the background
    // Size of the content for "size to content" (optional; children are measured otherwise).
    void (*content_size)(ui_obj* obj, int32_t avail_w, int32_t* w, int32_t* h);
};

extern const ui_class ui_obj_class;

enum ui_obj_flag : uint32_t {
    UI_OBJ_FLAG_HIDDEN = 1 << 0,
    UI_OBJ_FLAG_CLICKABLE = 1 << 1,
    UI_OBJ_FLAG_SCROLLABLE = 1 << 2,
    UI_OBJ_FLAG_IGNORE_LAYOUT = 1 << 3,
    UI_OBJ_FLAG_SNAP_CENTER = 1 << 4,        // scroll the focused child to the centre
    UI_OBJ_FLAG_STATE_TO_CHILDREN = 1 << 5,  // mirror focused/edited/disabled onto children
    UI_OBJ_FLAG_SCROLL_ANIM_OFF = 1 << 6,
    // A root under which widgets are created, never a widget itself: every display's screens
    // and layers have it; a host marks its own root objects (a child acting as a layer).
    UI_OBJ_FLAG_ROOT = 1 << 7,
};

enum class ui_scrollbar_mode : uint8_t { Off = 0, On = 1, Active = 2, Auto = 3 };

struct ui_style_slot {
    const ui_style* style;
    ui_selector selector;
    uint8_t local;  // owned by the object
};

struct ui_event_slot;

struct ui_obj {
    const ui_class* cls;
    ui_obj* parent;
    ui_obj** children;
    ui_display* disp;
    ui_style_slot* styles;
    ui_event_slot* events;
    ui_group* group;
    void* user_data;
    ui_area coords;  // absolute, after layout and translation
    int32_t scroll_x, scroll_y;
    uint32_t flags;
    uint16_t child_count, child_cap;
    uint16_t state;
    uint8_t style_count;
    uint8_t event_count;
    ui_scrollbar_mode scrollbar_mode;
    uint8_t layout_w_fixed : 1;  // size forced by a flex parent (grow)
    uint8_t layout_h_fixed : 1;
    uint8_t deleting : 1;
};

// Creation and deletion.
ui_obj* ui_obj_create(ui_obj* parent);
ui_obj* ui_obj_class_create(const ui_class* cls, ui_obj* parent);
void ui_obj_delete(ui_obj* obj);
void ui_obj_clean(ui_obj* obj);  // deletes the children

// Class chain.
bool ui_obj_has_class(const ui_obj* obj, const ui_class* cls);   // exact class
bool ui_obj_is_kind_of(const ui_obj* obj, const ui_class* cls);  // class or a derived one

// Tree.
ui_obj* ui_obj_get_parent(const ui_obj* obj);
uint32_t ui_obj_get_child_count(const ui_obj* obj);
ui_obj* ui_obj_get_child(const ui_obj* obj, int32_t index);  // negative counts from the end
int32_t ui_obj_get_index(const ui_obj* obj);
ui_obj* ui_obj_get_screen(const ui_obj* obj);
ui_display* ui_obj_get_display(const ui_obj* obj);
void ui_obj_move_to_index(ui_obj* obj, int32_t index);

// Flags, state, user data.
void ui_obj_add_flag(ui_obj* obj, uint32_t flags);
void ui_obj_remove_flag(ui_obj* obj, uint32_t flags);
bool ui_obj_has_flag(const ui_obj* obj, uint32_t flags);
void ui_obj_add_state(ui_obj* obj, uint16_t state);
void ui_obj_remove_state(ui_obj* obj, uint16_t state);
void ui_obj_set_state(ui_obj* obj, uint16_t state, bool on);
bool ui_obj_has_state(const ui_obj* obj, uint16_t state);
void ui_obj_set_user_data(ui_obj* obj, void* data);
void* ui_obj_get_user_data(const ui_obj* obj);
bool ui_obj_is_visible(const ui_obj* obj);  // neither it nor an ancestor hidden
bool ui_obj_is_widget(const ui_obj* obj);   // false for root objects
// Offers something (a key, say) to every direct child of `parent` that is a widget, in order;
// root objects among the children are skipped. True when any offer returned true (all widgets
// are offered it even so). An offer must not add or remove children of `parent`.
bool ui_obj_offer_to_widget_children(ui_obj* parent, bool (*offer)(ui_obj* widget, void* ctx),
                                     void* ctx);

// Events.
void ui_obj_add_event_cb(ui_obj* obj, ui_event_cb cb, ui_event_code code, void* user_data);
bool ui_obj_remove_event_cb(ui_obj* obj, ui_event_cb cb);
void ui_obj_send_event(ui_obj* obj, ui_event_code code);
void ui_obj_send_event_param(ui_obj* obj, ui_event_code code, void* param);

// Styles.
void ui_obj_add_style(ui_obj* obj, const ui_style* style, ui_selector selector);
void ui_obj_remove_style(ui_obj* obj, const ui_style* style, ui_selector selector);
void ui_obj_remove_style_all(ui_obj* obj);
void ui_obj_set_local_style(ui_obj* obj, ui_prop prop, ui_style_value value, ui_selector sel);
ui_style_value ui_obj_get_style(const ui_obj* obj, ui_prop prop, uint32_t part = UI_PART_MAIN);
int32_t ui_obj_get_style_num(const ui_obj* obj, ui_prop prop, uint32_t part = UI_PART_MAIN);
ui_color ui_obj_get_style_color(const ui_obj* obj, ui_prop prop, uint32_t part = UI_PART_MAIN);
const ui_font* ui_obj_get_style_font(const ui_obj* obj, uint32_t part = UI_PART_MAIN);
// Tells the object that a style it uses has changed (redraw and relayout).
void ui_obj_refresh_style(ui_obj* obj);
void ui_style_changed(const ui_style* style);  // refreshes every object that uses it

// Local style shorthands (selector main/default unless given).
void ui_obj_set_style_num(ui_obj* obj, ui_prop prop, int32_t v, ui_selector sel = 0);
void ui_obj_set_style_color(ui_obj* obj, ui_prop prop, ui_color c, ui_selector sel = 0);
void ui_obj_set_style_font(ui_obj* obj, const ui_font* font, ui_selector sel = 0);
void ui_obj_set_style_pad(ui_obj* obj, int32_t left, int32_t right, int32_t top, int32_t bottom,
                          ui_selector sel = 0);

// Position and size (local styles).
void ui_obj_set_pos(ui_obj* obj, int32_t x, int32_t y);
void ui_obj_set_x(ui_obj* obj, int32_t x);
void ui_obj_set_y(ui_obj* obj, int32_t y);
void ui_obj_set_size(ui_obj* obj, int32_t w, int32_t h);
void ui_obj_set_width(ui_obj* obj, int32_t w);
void ui_obj_set_height(ui_obj* obj, int32_t h);
void ui_obj_set_align(ui_obj* obj, ui_align align);
void ui_obj_align(ui_obj* obj, ui_align align, int32_t x, int32_t y);
// Places obj relative to another object (not necessarily a sibling); evaluated once, now.
void ui_obj_align_to(ui_obj* obj, const ui_obj* base, ui_align align, int32_t x, int32_t y);
void ui_obj_set_flex_flow(ui_obj* obj, ui_flex_flow flow);
void ui_obj_set_flex_align(ui_obj* obj, ui_flex_place main, ui_flex_place cross);
void ui_obj_set_flex_grow(ui_obj* obj, uint8_t grow);

// Geometry after layout (updates the layout first).
void ui_obj_update_layout(const ui_obj* obj);
int32_t ui_obj_get_x(const ui_obj* obj);  // relative to the parent's box
int32_t ui_obj_get_y(const ui_obj* obj);
int32_t ui_obj_get_width(const ui_obj* obj);
int32_t ui_obj_get_height(const ui_obj* obj);
ui_area ui_obj_get_coords(const ui_obj* obj);
ui_area ui_obj_get_content_coords(const ui_obj* obj);

// Scrolling.
void ui_obj_set_scrollbar_mode(ui_obj* obj, ui_scrollbar_mode mode);
ui_scrollbar_mode ui_obj_get_scrollbar_mode(const ui_obj* obj);
void ui_obj_scroll_by(ui_obj* obj, int32_t dx, int32_t dy, bool anim);  // unbounded
void ui_obj_scroll_by_bounded(ui_obj* obj, int32_t dx, int32_t dy, bool anim);
void ui_obj_scroll_to(ui_obj* obj, int32_t x, int32_t y, bool anim);
void ui_obj_scroll_to_view(ui_obj* child, bool anim);
int32_t ui_obj_get_scroll_x(const ui_obj* obj);
int32_t ui_obj_get_scroll_y(const ui_obj* obj);
int32_t ui_obj_get_scroll_top(const ui_obj* obj);     // pixels scrolled past the top
int32_t ui_obj_get_scroll_bottom(const ui_obj* obj);  // pixels left below
int32_t ui_obj_get_scroll_left(const ui_obj* obj);
int32_t ui_obj_get_scroll_right(const ui_obj* obj);

// Redraw.
void ui_obj_invalidate(const ui_obj* obj);
void ui_obj_invalidate_area(const ui_obj* obj, const ui_area& area);
