/*
 * A settings list built on ListBase. Each VarItem row keeps an integer value with its range, step,
 * display flags and change callback, and shows it in an editor made of two arrow labels around a
 * value label. The adders check the range in add_item, build the row, then call show_value, which
 * formats the value by item type and greys the arrow at a limit. list_input, the list's feed
 * callback, keeps both the focus and the editing state in the list's group and changes a value
 * only while editing. Setters and visibility changes keep the text, the arrows and the focused row
 * in step with the fields.
 */
#include "var_item_list.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "list_classes.h"
#include "list_common.h"
#include "mirt/core/check.h"
#include "mirt/core/memmgr.h"
#include "ui/display.h"
#include "ui/font.h"
#include "ui/label.h"
#include "ui/theme.h"

// All list state, including the group that holds the focus and the editing flag, comes from
// ListBase.
struct VarItemList : ListBase {};

struct VarItem : ui_obj {
    VarItemType type;
    // Every path that sets value keeps it within min to max: it starts at min, the keys clamp, and
    // the setters check or clamp; step is positive or ANY_STEP.
    int32_t min, max, step, value;
    uint32_t flags;
    char* suffix;  // null for none
    // Owned copies, text_count of them; a selector's value is the index of the text it shows.
    char** texts;  // selector choices
    uint32_t text_count;
    VarItemChangeCallback callback;
    void* context;
    ui_obj* left;
    ui_obj* value_label;
    ui_obj* right;
};

namespace {

// A step meaning none: any value in the range is accepted and the keys move by 1.
constexpr int32_t ANY_STEP = -1;

int32_t key_step(const VarItem* item) {
    return item->step == ANY_STEP ? 1 : item->step;
}

// With a real step the value itself must be a multiple of it: step 5 accepts 15 and refuses 12.
bool on_step(const VarItem* item, int32_t value) {
    return item->step == ANY_STEP || value % item->step == 0;
}

// The infinity flags win over the type, so any type shows "∞" at a flagged limit. A timebox of 45
// gives "45 m", 120 gives "2 h", and 90 gives "1:30" (90 / 60 = 1, 90 % 60 = 30, padded to two
// digits).
void format_value(const VarItem* item, char* out, size_t size) {
    // Widened to long to match the %ld conversions below.
    const long v = item->value;
    if ((item->flags & VAR_ITEM_FLAG_INFINITY_AT_MIN) && item->value == item->min) {
        snprintf(out, size, "∞");
        return;
    }
    if ((item->flags & VAR_ITEM_FLAG_INFINITY_AT_MAX) && item->value == item->max) {
        snprintf(out, size, "∞");
        return;
    }
    switch (item->type) {
        case VarItemTypeSpinbox:
            if (item->suffix) {
                snprintf(out, size, "%ld %s", v, item->suffix);
            } else {
                snprintf(out, size, "%ld", v);
            }
            break;
        case VarItemTypeTimebox:
            if (v < 60) {
                snprintf(out, size, "%ld m", v);
            } else if (v % 60 == 0) {
                snprintf(out, size, "%ld h", v / 60);
            } else {
                snprintf(out, size, "%ld:%02ld", v / 60, v % 60);
            }
            break;
        case VarItemTypeSelector:
            if (item->suffix) {
                snprintf(out, size, "%s %s", item->texts[item->value], item->suffix);
            } else {
                snprintf(out, size, "%s", item->texts[item->value]);
            }
            break;
        case VarItemTypeSwitch:
            snprintf(out, size, "%s", item->value ? "On" : "Off");
            break;
    }
}

// Text longer than the 95 bytes the buffer holds is cut by snprintf. The left arrow is disabled at
// min and the right at max, so a switch at 0 greys its left arrow.
void show_value(VarItem* item) {
    char text[96];
    format_value(item, text, sizeof(text));
    ui_label_set_text(item->value_label, text);
    ui_obj_set_state(item->left, UI_STATE_DISABLED, item->value <= item->min);
    ui_obj_set_state(item->right, UI_STATE_DISABLED, item->value >= item->max);
}

// Keys move the value by steps from the minimum; the minimum need not be a multiple of the step.
void assign(VarItem* item, int32_t value) {
    // Skips the redraw when nothing changes; calling the change callback is left to the caller.
    if (value == item->value) return;
    item->value = value;
    show_value(item);
}

// Only the suffix and the selector texts belong to the row and are released here.
void item_destruct(ui_obj* obj) {
    auto* item = static_cast<VarItem*>(obj);
    mirt_free(item->suffix);
    for (uint32_t i = 0; i < item->text_count; i++) mirt_free(item->texts[i]);
    mirt_free(item->texts);
}

void changed(VarItem* item) {
    if (item->callback) item->callback(item, item->context);
}

bool row_shown(const ListBase* list, int32_t position) {
    return !ui_obj_has_flag(ui_group_get_obj(list->group, uint32_t(position)), UI_OBJ_FLAG_HIDDEN);
}

// Position of the first shown row from `from` (included) going by `direction` (+1 or -1), or -1.
int32_t shown_row_from(const ListBase* list, int32_t from, int32_t direction) {
    const int32_t count = int32_t(ui_group_get_obj_count(list->group));
    // Stops at either end of the group, so a start of -1 or past the last row gives -1 at once.
    for (int32_t i = from; i >= 0 && i < count; i += direction)
        if (row_shown(list, i)) return i;
    return -1;
}

// Reads the editing state from the group on every event; the focused row is taken as a VarItem, as
// every row is added through var_item_lvgl_class.
bool list_input(Widget* widget, const InputEvent* event) {
    auto* list = static_cast<VarItemList*>(widget);
    if (event->type != InputTypeShort) return false;
    auto* item = static_cast<VarItem*>(ui_group_get_focused(list->group));
    const bool editing = ui_group_get_editing(list->group);
    if (!editing) {
        if (list_move_focus(list, event)) return true;  // passes over hidden rows
        if (event->key == InputKeyOk || event->key == InputKeyStart) {
            // Ok or Start is consumed even with no focused row or a hidden one, but then starts no
            // editing.
            if (item && var_item_is_visible(item)) ui_group_set_editing(list->group, true);
            return true;
        }
        return false;
    }
    switch (event->key) {
        case InputKeyUp:
            // With min 0, max 9 and step 3, Up from 6 gives 9; at 9 Up is still consumed but
            // neither the value nor the callback changes. The clamp keeps the result in range.
            if (item->value < item->max) {
                int32_t next = item->value + key_step(item);
                assign(item, next > item->max ? item->max : next);
                changed(item);
            }
            return true;
        case InputKeyDown:
            if (item->value > item->min) {
                int32_t next = item->value - key_step(item);
                // Mirrors Up: the result is clamped to min, and at min nothing changes and no
                // callback runs.
                assign(item, next < item->min ? item->min : next);
                changed(item);
            }
            return true;
        case InputKeyOk:
        case InputKeyStart:
            ui_group_set_editing(list->group, false);
            return true;
        case InputKeyBack:
            ui_group_set_editing(list->group, false);
            // The callback runs even when editing left the value unchanged.
            changed(item);
            return true;
        default:
            return false;
    }
}

// Sets up the shared list state before installing list_input as the feed callback.
void list_construct(ui_obj* obj) {
    auto* list = static_cast<VarItemList*>(obj);
    list_base_construct(list);
    widget_set_input_feed_callback(list, list_input);
}

// "◃" and "▹" where the display's normal font has them, "<" and ">" otherwise.
bool triangle_arrows(const ui_obj* obj) {
    // Read from the display the list is on when a row is added; rows keep the arrows chosen then.
    const ui_display* display = ui_obj_get_display(obj);
    return display && display->theme && display->theme->font_normal == &ui_font_tiny5_8;
}

// Leaves the value label empty: each public adder calls show_value afterwards, and the selector
// only after filling texts, which format_value reads.
VarItem* add_item(VarItemList* list, VarItemType type, const char* label, const char* suffix,
                  int32_t min, int32_t max, int32_t step, VarItemChangeCallback callback,
                  void* context) {
    mirt_check(list && label);
    mirt_check(max >= min);
    mirt_check(step == ANY_STEP || step > 0);
    // Computed in 64 bits, as max - min with min INT32_MIN and max INT32_MAX would overflow
    // int32_t. Min 0, max 10 and step 3 is fatal because 10 % 3 = 1.
    mirt_check(step == ANY_STEP || (int64_t(max) - min) % step == 0);
    auto* item = static_cast<VarItem*>(list_add_row(list, &var_item_lvgl_class));
    item->type = type;
    item->min = min;
    item->max = max;
    item->step = step;
    item->value = min;
    item->suffix = suffix ? mirt_strdup(suffix) : nullptr;
    item->callback = callback;
    item->context = context;

    list_row_add_cursor_and_label(item, &var_item_cursor_lvgl_class, label);
    // The editor lines up the left arrow, the value label and the right arrow in a row sized to
    // its content.
    ui_obj* editor = ui_obj_class_create(&var_item_editor_lvgl_class, item);
    ui_obj_set_size(editor, UI_SIZE_CONTENT, UI_SIZE_CONTENT);
    ui_obj_set_flex_flow(editor, ui_flex_flow::Row);
    const bool triangles = triangle_arrows(list);
    item->left = ui_obj_class_create(&var_item_arrow_lvgl_class, editor);
    ui_label_set_text(item->left, triangles ? "◃" : "<");
    item->value_label = list_text_create(editor);
    item->right = ui_obj_class_create(&var_item_arrow_lvgl_class, editor);
    ui_label_set_text(item->right, triangles ? "▹" : ">");
    return item;
}

}  // namespace

const ui_class var_item_list_lvgl_class =
    widget_class("var_item_list", sizeof(VarItemList), list_construct);
// The fifth field makes item_destruct the destructor, so a row's copied texts go with the row.
const ui_class var_item_lvgl_class = {&ui_obj_class, "var_item", sizeof(VarItem), nullptr,
                                      item_destruct, nullptr,    nullptr,         nullptr};
const ui_class var_item_editor_lvgl_class = {
    &ui_obj_class, "var_item_editor", sizeof(ui_obj), nullptr, nullptr, nullptr, nullptr, nullptr};
const ui_class var_item_cursor_lvgl_class = list_derived_class(&ui_label_class, "var_item_cursor");
const ui_class var_item_arrow_lvgl_class = list_derived_class(&ui_label_class, "var_item_arrow");

VarItemList* var_item_list_alloc(Widget* parent) {
    return static_cast<VarItemList*>(widget_alloc_class(&var_item_list_lvgl_class, parent));
}

void var_item_list_free(VarItemList* list) {
    mirt_check(list);
    widget_free(list);
}

Widget* var_item_list_get_base(VarItemList* list) {
    mirt_check(list);
    return list;
}

VarItem* var_item_list_add_spinbox(VarItemList* list, const char* label, const char* suffix,
                                   int32_t min, int32_t max, int32_t step,
                                   VarItemChangeCallback callback, void* context) {
    VarItem* item =
        add_item(list, VarItemTypeSpinbox, label, suffix, min, max, step, callback, context);
    show_value(item);
    return item;
}

VarItem* var_item_list_add_timebox(VarItemList* list, const char* label, int32_t min_mn,
                                   int32_t max_mn, int32_t step_mn, VarItemChangeCallback callback,
                                   void* context) {
    VarItem* item = add_item(list, VarItemTypeTimebox, label, nullptr, min_mn, max_mn, step_mn,
                             callback, context);
    show_value(item);
    return item;
}

namespace {

VarItem* add_selector(VarItemList* list, const char* label, const char* suffix, uint32_t count,
                      const char* (*text_at)(const void* source, uint32_t i), const void* source,
                      VarItemChangeCallback callback, void* context) {
    // Count 0 is fatal as a selector needs a choice; the upper bound keeps count - 1 within
    // int32_t. Three texts give the range 0 to 2.
    mirt_check(count > 0 && count <= uint32_t(INT32_MAX));
    VarItem* item = add_item(list, VarItemTypeSelector, label, suffix, 0, int32_t(count - 1), 1,
                             callback, context);
    // The texts are copied through text_at, which lets a plain array and key-value pairs share
    // this code.
    item->texts = static_cast<char**>(mirt_calloc(count, sizeof(char*)));
    item->text_count = count;
    for (uint32_t i = 0; i < count; i++) {
        const char* text = text_at(source, i);
        mirt_check(text);
        item->texts[i] = mirt_strdup(text);
    }
    show_value(item);
    return item;
}

}  // namespace

VarItem* var_item_list_add_selector(VarItemList* list, const char* label, const char* suffix,
                                    const char* const* texts, uint32_t count,
                                    VarItemChangeCallback callback, void* context) {
    mirt_check(texts);
    return add_selector(
        list, label, suffix, count,
        [](const void* s, uint32_t i) { return static_cast<const char* const*>(s)[i]; }, texts,
        callback, context);
}

VarItem* var_item_list_add_selector_key_value(VarItemList* list, const char* label,
                                              const char* suffix, const VarItemKeyValue* pairs,
                                              uint32_t count, VarItemChangeCallback callback,
                                              void* context) {
    mirt_check(pairs);
    return add_selector(
        list, label, suffix, count,
        [](const void* s, uint32_t i) { return static_cast<const VarItemKeyValue*>(s)[i].key; },
        pairs, callback, context);
}

VarItem* var_item_list_add_switch(VarItemList* list, const char* label,
                                  VarItemChangeCallback callback, void* context) {
    VarItem* item = add_item(list, VarItemTypeSwitch, label, nullptr, 0, 1, 1, callback, context);
    show_value(item);
    return item;
}

void var_item_set_value(VarItem* item, int32_t value) {
    mirt_check(item);
    // Fatal on a bad value rather than clamping; the checked variant is for values from outside.
    mirt_check(value >= item->min && value <= item->max && on_step(item, value));
    assign(item, value);
}

// With range 0 to 9 and step 3, 12 sets 9 and returns Clamped, 4 is refused with no change, and 6
// passes the checks of var_item_set_value.
VarItemValueStatus var_item_set_value_checked(VarItem* item, int32_t value) {
    mirt_check(item);
    if (value < item->min || value > item->max) {
        assign(item, value < item->min ? item->min : item->max);
        return VarItemValueClamped;
    }
    if (!on_step(item, value)) return VarItemValueRefused;
    var_item_set_value(item, value);
    return VarItemValueOk;
}

namespace {

// Position of the first pair with that value among the selector's choices, or -1.
int32_t find_pair(const VarItem* item, const VarItemKeyValue* pairs, int32_t value) {
    // pairs must hold at least text_count entries, in the order of the selector's choices, since
    // positions are matched one to one.
    mirt_check(item && pairs);
    mirt_check(item->type == VarItemTypeSelector);
    for (uint32_t i = 0; i < item->text_count; i++)
        if (pairs[i].value == value) return int32_t(i);
    return -1;
}

}  // namespace

void var_item_set_value_key_value(VarItem* item, const VarItemKeyValue* pairs, int32_t value) {
    int32_t position = find_pair(item, pairs, value);
    mirt_check(position >= 0);
    // The position found is the index of the choice, which is the selector's value.
    var_item_set_value(item, position);
}

VarItemValueStatus var_item_set_value_key_value_checked(VarItem* item, const VarItemKeyValue* pairs,
                                                        int32_t value) {
    int32_t position = find_pair(item, pairs, value);
    if (position < 0) return VarItemValueRefused;
    var_item_set_value(item, position);
    return VarItemValueOk;
}

int32_t var_item_get_value(const VarItem* item) {
    mirt_check(item);
    return item->value;
}

// The flags replace the old ones and the text is redrawn at once, so "∞" shows immediately at a
// flagged limit.
void var_item_set_flags(VarItem* item, uint32_t flags) {
    mirt_check(item);
    item->flags = flags;
    show_value(item);
}

const char* var_item_get_value_text(const VarItem* item) {
    mirt_check(item);
    return ui_label_get_text(item->value_label);
}

bool var_item_list_is_editing(const VarItemList* list) {
    mirt_check(list);
    return ui_group_get_editing(list->group);
}

void var_item_set_visible(VarItem* item, bool visible) {
    mirt_check(item);
    // The row's parent is taken to be the list, as every row is added under it.
    auto* list = static_cast<VarItemList*>(ui_obj_get_parent(item));
    if (visible == var_item_is_visible(item)) return;
    if (visible) {
        ui_obj_remove_flag(item, UI_OBJ_FLAG_HIDDEN);
    } else {
        ui_obj_add_flag(item, UI_OBJ_FLAG_HIDDEN);
    }
    // The focus is kept on a shown row: off a row being hidden (its editing ends) to the next
    // shown one, else the previous one; onto a row being shown when every other one is hidden.
    const int32_t focused = int32_t(list_get_selected(list));
    // Nothing moves when another row holds the focus and that row is shown.
    if (ui_group_get_focused(list->group) != item && row_shown(list, focused)) return;
    // Editing ends only when hiding, and no change callback runs.
    if (!visible) ui_group_set_editing(list->group, false);
    // The search includes the focused row. With rows 0 to 2 and focus on 1, hiding 1 moves to 2;
    // if 2 is hidden too, the backward search gives 0; if no row is shown, the focus stays.
    int32_t to = shown_row_from(list, focused, 1);
    if (to < 0) to = shown_row_from(list, focused, -1);
    if (to >= 0) list_set_selected(list, uint32_t(to));
}

bool var_item_is_visible(const VarItem* item) {
    mirt_check(item);
    return !ui_obj_has_flag(item, UI_OBJ_FLAG_HIDDEN);
}
