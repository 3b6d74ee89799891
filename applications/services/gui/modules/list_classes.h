// The toolkit classes of the list modules, shared with their theme.
#pragma once

#include "ui/obj.h"

// Menu: the list widget, its rows, and each row's icon, sub-label and arrow; the theme styles
// objects by testing them against these classes.
extern const ui_class menu_lvgl_class;
extern const ui_class menu_item_lvgl_class;
extern const ui_class menu_icon_lvgl_class;
extern const ui_class menu_sublabel_lvgl_class;
extern const ui_class menu_arrow_lvgl_class;
// Submenu: list, rows, cursor.
extern const ui_class submenu_lvgl_class;
extern const ui_class submenu_item_lvgl_class;
extern const ui_class submenu_cursor_lvgl_class;
// Variable item list: list, rows, editor, cursor, arrow.
extern const ui_class var_item_list_lvgl_class;
extern const ui_class var_item_lvgl_class;
extern const ui_class var_item_editor_lvgl_class;
extern const ui_class var_item_cursor_lvgl_class;
extern const ui_class var_item_arrow_lvgl_class;
