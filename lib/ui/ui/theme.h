// Themes: an apply callback that gives every new object its styles by class.
#pragma once

#include "ui/obj.h"

struct ui_theme;
using ui_theme_apply_cb = void (*)(ui_theme* theme, ui_obj* obj);

struct ui_theme {
    ui_theme_apply_cb apply;
    ui_theme* parent;  // applied first
    void* user_data;
    const ui_font* font_small;
    const ui_font* font_normal;
    const ui_font* font_large;
};

// Applies the theme of the object's display (and its parents) to a new object.
void ui_theme_apply(ui_obj* obj);
