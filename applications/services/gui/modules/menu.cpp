/*
 * Builds the menu widget. The constructor sets up the shared list and routes its input to
 * list_rows_input. Each menu_add_item appends a callback row holding an icon, a growing clipped
 * label, a sub-label and an arrow. Selection is the row's position in the focus group, read and
 * set through the list helpers.
 */
#include "menu.h"

#include "list_classes.h"
#include "list_common.h"
#include "mirt/core/check.h"
#include "ui/image.h"
#include "ui/label.h"

struct Menu : ListBase {};

namespace {

void menu_construct(ui_obj* obj) {
    list_base_construct(static_cast<Menu*>(obj));
    // Captureless lambda, so it converts to the plain function pointer the widget expects.
    widget_set_input_feed_callback(static_cast<Menu*>(obj), [](Widget* w, const InputEvent* e) {
        return list_rows_input(static_cast<Menu*>(w), e);
    });
}

}  // namespace

const ui_class menu_lvgl_class = {
    &widget_lvgl_class, "menu", sizeof(Menu), menu_construct, nullptr, nullptr, nullptr, nullptr};
// Plain object class sized for ListRow, so each row can carry index, callback and context.
const ui_class menu_item_lvgl_class = {&ui_obj_class, "menu_item", sizeof(ListRow), nullptr,
                                       nullptr,       nullptr,     nullptr,         nullptr};
// Icon, sub-label and arrow are the toolkit's image and labels under their own class names, so
// that the themes can style them.
const ui_class menu_icon_lvgl_class = list_derived_class(&ui_image_class, "menu_icon");
const ui_class menu_sublabel_lvgl_class = list_derived_class(&ui_label_class, "menu_sublabel");
const ui_class menu_arrow_lvgl_class = list_derived_class(&ui_label_class, "menu_arrow");

Menu* menu_alloc(Widget* parent) {
    return static_cast<Menu*>(widget_alloc_class(&menu_lvgl_class, parent));
}

void menu_free(Menu* menu) {
    mirt_check(menu);
    widget_free(menu);
}

Widget* menu_get_base(Menu* menu) {
    mirt_check(menu);
    return menu;
}

void menu_add_item(Menu* menu, const char* label, const char* sub_label, const char* icon,
                   uint32_t index, MenuItemCallback callback, void* context) {
    mirt_check(menu && label && icon);
    // index is what the callback receives; it is independent of the row's position used by the
    // selected-item functions.
    ListRow* row = list_add_callback_row(menu, &menu_item_lvgl_class, index, callback, context);

    ui_obj* image = ui_obj_class_create(&menu_icon_lvgl_class, row);
    ui_image_set_src(image, icon);
    ui_obj* text = list_text_create(row);
    ui_label_set_text(text, label);
    ui_label_set_long_mode(text, ui_label_long::Clip);
    // The label grows to take the room the icon, sub-label and arrow leave.
    ui_obj_set_flex_grow(text, 1);
    ui_obj* sub = ui_obj_class_create(&menu_sublabel_lvgl_class, row);
    ui_label_set_long_mode(sub, ui_label_long::Clip);
    ui_label_set_text(sub, sub_label ? sub_label : "");
    ui_obj* arrow = ui_obj_class_create(&menu_arrow_lvgl_class, row);
    // An empty sub-label shows only the arrow; without one there is neither.
    ui_label_set_text(arrow, sub_label ? ">" : "");
    // Cases: null hides both; "" hides the sub-label but shows ">"; "5V" shows "5V" and ">".
    if (!sub_label || !sub_label[0]) ui_obj_add_flag(sub, UI_OBJ_FLAG_HIDDEN);
    if (!sub_label) ui_obj_add_flag(arrow, UI_OBJ_FLAG_HIDDEN);
}

uint32_t menu_get_selected_item_index(Menu* menu) {
    mirt_check(menu);
    return list_get_selected(menu);
}

void menu_set_selected_item_index(Menu* menu, uint32_t position) {
    mirt_check(menu);
    list_set_selected(menu, position);
}
