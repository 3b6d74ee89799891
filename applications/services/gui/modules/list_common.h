// What menu, submenu and var_item_list share: a column widget with a focus group (no
// wrap-around, scrolling without animation) whose rows are toolkit objects, and the focus moves
// of their key handling.
#pragma once

#include <cstdint>

#include "gui/modules/widget.h"
#include "ui/group.h"

struct ListBase : Widget {
    ui_group* group;
};

// Row of a menu or submenu: what Ok or Start calls.
typedef void (*ListRowCallback)(void* context, uint32_t index);
struct ListRow : ui_obj {
    uint32_t index;
    ListRowCallback callback;
    void* context;
};

// A class derived from one of the toolkit's (label, image) under a name of its own, so that the
// themes can style it; it keeps the base's drawing and content size.
ui_class list_derived_class(const ui_class* base, const char* name);
// A label that takes its look from its row (no theme style of its own).
ui_obj* list_text_create(ui_obj* parent);

// For the list classes' constructor; the group is deleted with the list.
void list_base_construct(ListBase* list);

// A new full-width row of class `cls` at the end of the list, in its focus group. Focus, edit
// and disabled states of the row are mirrored onto its children.
ui_obj* list_add_row(ListBase* list, const ui_class* cls);

// A menu or submenu row: list_add_row with what Ok or Start calls.
ListRow* list_add_callback_row(ListBase* list, const ui_class* cls, uint32_t index,
                               ListRowCallback callback, void* context);
// The start of a submenu or settings row: a cursor "▹" of class `cursor_cls` and a wrapping
// label that takes the room left.
void list_row_add_cursor_and_label(ui_obj* row, const ui_class* cursor_cls, const char* label);

// Short Up focuses the next row, short Down the previous one; true when it was one of these.
bool list_move_focus(ListBase* list, const InputEvent* event);
// Short Ok or Start on a menu or submenu: calls the focused row's callback. True when consumed
// (Up, Down, Ok, Start); anything else is not.
bool list_rows_input(ListBase* list, const InputEvent* event);

// Position of the focused row in the order rows were added (0 when empty).
uint32_t list_get_selected(const ListBase* list);
// A position beyond the last row is fatal.
void list_set_selected(ListBase* list, uint32_t position);
