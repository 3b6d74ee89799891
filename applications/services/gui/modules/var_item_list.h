// Settings list: rows of a cursor, a label and an editor (left arrow, value text, right arrow).
// Keys (short presses only): while no item is edited, Up and Down move the focus (next,
// previous) and Ok or Start starts editing the focused item; while editing, Up adds one step
// (below the maximum) and Down takes one away (above the minimum), each change calling the
// item's change callback, Ok or Start ends editing, and Back ends editing and calls the change
// callback once more. Back while not editing, Left and Right are left to others. All calls are
// made with the GUI lock held.
#pragma once

#include <cstdint>

#include "gui/modules/widget.h"

typedef enum : uint8_t {
    VarItemTypeSpinbox = 0,
    VarItemTypeTimebox = 1,
    VarItemTypeSelector = 2,
    VarItemTypeSwitch = 3,
} VarItemType;

typedef struct {
    const char* key;
    int32_t value;
} VarItemKeyValue;

// Result of setting a value that comes from outside (settings files, arguments).
typedef enum : uint8_t {
    VarItemValueOk = 0,
    VarItemValueClamped = 1,  // out of range: the nearest limit was set
    VarItemValueRefused = 2,  // not on a step, or no such key-value pair: nothing changed
} VarItemValueStatus;

// var_item_set_flags bits: "∞" instead of the value at the minimum / at the maximum.
constexpr uint32_t VAR_ITEM_FLAG_INFINITY_AT_MIN = 1u << 0;
constexpr uint32_t VAR_ITEM_FLAG_INFINITY_AT_MAX = 1u << 1;

typedef struct VarItemList VarItemList;
typedef struct VarItem VarItem;
typedef void (*VarItemChangeCallback)(VarItem* item, void* context);

VarItemList* var_item_list_alloc(Widget* parent);
void var_item_list_free(VarItemList* list);
Widget* var_item_list_get_base(VarItemList* list);

// `max` < `min` and a range that is not a whole number of steps are fatal; a step of -1 accepts
// any value in the range (keys then move by 1). The value starts at `min`. Texts are copied.
VarItem* var_item_list_add_spinbox(VarItemList* list, const char* label, const char* suffix,
                                   int32_t min, int32_t max, int32_t step,
                                   VarItemChangeCallback callback, void* context);
// Minutes: "45 m", "2 h", "1:30".
VarItem* var_item_list_add_timebox(VarItemList* list, const char* label, int32_t min_mn,
                                   int32_t max_mn, int32_t step_mn, VarItemChangeCallback callback,
                                   void* context);
// Range 0 to count - 1, step 1; the value is the position of the chosen text.
VarItem* var_item_list_add_selector(VarItemList* list, const char* label, const char* suffix,
                                    const char* const* texts, uint32_t count,
                                    VarItemChangeCallback callback, void* context);
VarItem* var_item_list_add_selector_key_value(VarItemList* list, const char* label,
                                              const char* suffix, const VarItemKeyValue* pairs,
                                              uint32_t count, VarItemChangeCallback callback,
                                              void* context);
// "Off" 0, "On" 1.
VarItem* var_item_list_add_switch(VarItemList* list, const char* label,
                                  VarItemChangeCallback callback, void* context);

// A value out of range or off the step is fatal (a programming error); setting the current value
// again changes nothing. Values from outside go through var_item_set_value_checked.
void var_item_set_value(VarItem* item, int32_t value);
// Out of range: clamped to the nearest limit; off the step: refused.
VarItemValueStatus var_item_set_value_checked(VarItem* item, int32_t value);
// Chooses the first pair whose value matches (a selector made from the same pairs); no match is
// fatal.
void var_item_set_value_key_value(VarItem* item, const VarItemKeyValue* pairs, int32_t value);
// The same for values from outside: no match is refused.
VarItemValueStatus var_item_set_value_key_value_checked(VarItem* item, const VarItemKeyValue* pairs,
                                                        int32_t value);
int32_t var_item_get_value(const VarItem* item);
void var_item_set_flags(VarItem* item, uint32_t flags);
// Hides or shows an item's row (items start shown). Hidden rows take no room and the focus
// passes over them; hiding the focused item ends its editing (without a change callback) and
// moves the focus to the next shown item, or to the previous one when none follows.
void var_item_set_visible(VarItem* item, bool visible);
bool var_item_is_visible(const VarItem* item);
// What the editor shows (for tests and diagnostics).
const char* var_item_get_value_text(const VarItem* item);
bool var_item_list_is_editing(const VarItemList* list);
