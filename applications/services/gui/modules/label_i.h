// The label's record, for modules that derive their own label classes from label_lvgl_class.
#pragma once

#include "gui/modules/label.h"
#include "mirt/core/string.h"

struct Label : Widget {
    ui_obj* label;  // the toolkit label, filling the widget
    MirtString* text;
};

// A label of a class derived from label_lvgl_class (instance size at least sizeof(Label)).
Label* label_alloc_class(const ui_class* cls, Widget* parent);
// Reads "#RRGGBB text #" markup in the text as colour changes.
void label_set_recolor(Label* label, bool recolor);
