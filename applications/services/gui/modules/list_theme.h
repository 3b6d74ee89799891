// The look of the list modules (menu, submenu, var_item_list) and the animated title card on
// both displays: the GUI's themes
// call list_theme_apply for every new object; it adds styles when the object is of one of the
// list classes. Front: grey rows, the focused one white, its icon, sub-label and arrow shown only
// while focused. Back: rounded rows, the focused (or edited) one drawn inverted.
#pragma once

#include "ui/obj.h"

// True when the object was of one of these classes (styles added).
bool list_theme_apply(ui_obj* obj);
