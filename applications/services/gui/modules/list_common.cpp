/*
 * Shared core of the list widgets. list_base_construct makes a full-size scrolling column with a
 * non-wrapping focus group, and list_add_row appends each row to that group, so group order is add
 * order. Key handling moves focus inside the group, and Ok or Start calls the focused ListRow's
 * callback. Selection is read and set as a position in the group.
 */
#include "list_common.h"

#include "mirt/core/check.h"
#include "ui/label.h"

namespace {

// The group goes before the rows: deleting rows one by one from a live group would move the
// focus (and lay out) through a half-deleted list.
void on_delete(ui_event* event) {
    auto* list = static_cast<ListBase*>(event->target);
    ui_group_delete(list->group);
    list->group = nullptr;
}

}  // namespace

ui_class list_derived_class(const ui_class* base, const char* name) {
    // Constructor and destructor are null and the instance size is the base's, so these classes
    // add no fields.
    return ui_class{base,    name,        base->instance_size, nullptr,
                    nullptr, base->event, base->draw,          base->content_size};
}

namespace {
const ui_class list_text_class = list_derived_class(&ui_label_class, "list_text");
}  // namespace

ui_obj* list_text_create(ui_obj* parent) {
    return ui_obj_class_create(&list_text_class, parent);
}

void list_base_construct(ListBase* list) {
    ui_obj_set_size(list, ui_pct(100), ui_pct(100));
    ui_obj_set_flex_flow(list, ui_flex_flow::Column);
    ui_obj_add_flag(list, UI_OBJ_FLAG_SCROLLABLE | UI_OBJ_FLAG_SCROLL_ANIM_OFF);
    list->group = ui_group_create();
    ui_group_set_wrap(list->group, false);
    ui_obj_add_event_cb(list, on_delete, UI_EVENT_DELETE, nullptr);
}

ui_obj* list_add_row(ListBase* list, const ui_class* cls) {
    ui_obj* row = ui_obj_class_create(cls, list);
    ui_obj_set_size(row, ui_pct(100), UI_SIZE_CONTENT);
    ui_obj_set_flex_flow(row, ui_flex_flow::Row);
    ui_obj_add_flag(row, UI_OBJ_FLAG_STATE_TO_CHILDREN);
    ui_group_add_obj(list->group, row);
    return row;
}

ListRow* list_add_callback_row(ListBase* list, const ui_class* cls, uint32_t index,
                               ListRowCallback callback, void* context) {
    auto* row = static_cast<ListRow*>(list_add_row(list, cls));
    row->index = index;
    row->callback = callback;
    row->context = context;
    return row;
}

void list_row_add_cursor_and_label(ui_obj* row, const ui_class* cursor_cls, const char* label) {
    ui_obj* cursor = ui_obj_class_create(cursor_cls, row);
    ui_label_set_text(cursor, "▹");
    ui_obj* text = list_text_create(row);
    ui_label_set_long_mode(text, ui_label_long::Wrap);
    ui_obj_set_flex_grow(text, 1);
    ui_label_set_text(text, label);
}

bool list_move_focus(ListBase* list, const InputEvent* event) {
    if (event->type != InputTypeShort) return false;
    if (event->key == InputKeyUp) {
        // Up moves to the group's next object and Down to the previous one; wrap is off, so focus
        // does not jump from one end to the other.
        ui_group_focus_next(list->group);
        return true;
    }
    if (event->key == InputKeyDown) {
        ui_group_focus_prev(list->group);
        return true;
    }
    return false;
}

bool list_rows_input(ListBase* list, const InputEvent* event) {
    if (list_move_focus(list, event)) return true;
    if (event->type != InputTypeShort) return false;
    if (event->key != InputKeyOk && event->key != InputKeyStart) return false;
    // Read as a ListRow, so this fits only lists whose rows all come from list_add_callback_row.
    auto* row = static_cast<ListRow*>(ui_group_get_focused(list->group));
    if (row && row->callback) row->callback(row->context, row->index);
    // Consumed even when nothing is focused or the row has no callback.
    return true;
}

uint32_t list_get_selected(const ListBase* list) {
    const ui_obj* focused = ui_group_get_focused(list->group);
    uint32_t count = ui_group_get_obj_count(list->group);
    // A linear search over the group, so position 0 is the first row added.
    for (uint32_t i = 0; i < count; i++)
        if (ui_group_get_obj(list->group, i) == focused) return i;
    // Also 0 when nothing is focused, which cannot be told apart from the first row.
    return 0;
}

void list_set_selected(ListBase* list, uint32_t position) {
    mirt_check(position < ui_group_get_obj_count(list->group));
    ui_group_focus_obj(ui_group_get_obj(list->group, position));
}
