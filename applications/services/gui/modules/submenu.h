// Text list: rows of a cursor "▹" and a wrapping label, one of them focused. Keys as in menu:
// short Up next, short Down previous, short Ok or Start calls the focused row's callback with its
// index. All calls are made with the GUI lock held.
#pragma once

#include <cstdint>

#include "gui/modules/widget.h"

typedef struct Submenu Submenu;
typedef void (*SubmenuItemCallback)(void* context, uint32_t index);

Submenu* submenu_alloc(Widget* parent);
void submenu_free(Submenu* submenu);
Widget* submenu_get_base(Submenu* submenu);

// A null label is fatal.
void submenu_add_item(Submenu* submenu, const char* label, uint32_t index,
                      SubmenuItemCallback callback, void* context);
uint32_t submenu_get_selected_item_index(Submenu* submenu);
// A position beyond the last row is fatal.
void submenu_set_selected_item_index(Submenu* submenu, uint32_t position);
