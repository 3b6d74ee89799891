/*
 * Builds a text-only list on the shared list base. The constructor sets up the base and routes
 * input events to the shared row handler, and each added item becomes a row carrying its callback,
 * with a cursor and a label. Selection is read and set through the list base by position.
 */
#include "submenu.h"

#include "list_classes.h"
#include "list_common.h"
#include "mirt/core/check.h"
#include "ui/label.h"

struct Submenu : ListBase {};

namespace {

void submenu_construct(ui_obj* obj) {
    list_base_construct(static_cast<Submenu*>(obj));
    widget_set_input_feed_callback(static_cast<Submenu*>(obj), [](Widget* w, const InputEvent* e) {
        return list_rows_input(static_cast<Submenu*>(w), e);
    });
}

}  // namespace

const ui_class submenu_lvgl_class = widget_class("submenu", sizeof(Submenu), submenu_construct);
// Item rows have no constructor or destructor of their own; the class only names them and sizes
// them as a ListRow.
const ui_class submenu_item_lvgl_class = {&ui_obj_class, "submenu_item", sizeof(ListRow), nullptr,
                                          nullptr,       nullptr,        nullptr,         nullptr};
const ui_class submenu_cursor_lvgl_class = list_derived_class(&ui_label_class, "submenu_cursor");

Submenu* submenu_alloc(Widget* parent) {
    return static_cast<Submenu*>(widget_alloc_class(&submenu_lvgl_class, parent));
}

void submenu_free(Submenu* submenu) {
    mirt_check(submenu);
    widget_free(submenu);
}

Widget* submenu_get_base(Submenu* submenu) {
    mirt_check(submenu);
    return submenu;
}

void submenu_add_item(Submenu* submenu, const char* label, uint32_t index,
                      SubmenuItemCallback callback, void* context) {
    mirt_check(submenu && label);
    ListRow* row =
        list_add_callback_row(submenu, &submenu_item_lvgl_class, index, callback, context);
    list_row_add_cursor_and_label(row, &submenu_cursor_lvgl_class, label);
}

uint32_t submenu_get_selected_item_index(Submenu* submenu) {
    mirt_check(submenu);
    return list_get_selected(submenu);
}

void submenu_set_selected_item_index(Submenu* submenu, uint32_t position) {
    mirt_check(submenu);
    list_set_selected(submenu, position);
}
