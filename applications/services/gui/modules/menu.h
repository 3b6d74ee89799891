// Icon list: rows of an icon, a label, a sub-label and an arrow, one of them focused. Short Up
// focuses the next row, short Down the previous one (no wrap-around), short Ok or Start calls the
// focused row's callback with its index; other keys are left to others. All calls are made with
// the GUI lock held.
#pragma once

#include <cstdint>

#include "gui/modules/widget.h"

typedef struct Menu Menu;
typedef void (*MenuItemCallback)(void* context, uint32_t index);

Menu* menu_alloc(Widget* parent);
void menu_free(Menu* menu);
Widget* menu_get_base(Menu* menu);

// `label` and `icon` (an image path) are required. With a `sub_label` the arrow shows ">" and a
// non-empty sub-label its text.
void menu_add_item(Menu* menu, const char* label, const char* sub_label, const char* icon,
                   uint32_t index, MenuItemCallback callback, void* context);
// Position of the focused row in the order rows were added.
uint32_t menu_get_selected_item_index(Menu* menu);
// A position beyond the last row is fatal.
void menu_set_selected_item_index(Menu* menu, uint32_t position);
