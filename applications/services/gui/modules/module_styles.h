// The themes' styles for the GUI module classes: each display's theme builds one set and offers
// every new object to gui_module_styles_apply before its own classes.
#pragma once

#include "ui/obj.h"
#include "ui/style.h"

struct GuiModuleStyles;

// The theme's shared styles that module classes take as they are.
struct GuiThemeBaseStyles {
    const ui_style* normal;
    const ui_style* focused;
    const ui_style* scrollbar;
};

// Built once per theme and kept for the life of the GUI.
GuiModuleStyles* gui_module_styles_alloc(bool front, const GuiThemeBaseStyles& base);
// Gives a module object its styles by class; false when the class is none of the modules here.
bool gui_module_styles_apply(const GuiModuleStyles* styles, ui_obj* obj);
