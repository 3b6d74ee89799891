// The two displays' themes: the styles every new object gets by its class, so that screens and
// widgets need not set colours for the ordinary look. Built once, kept for the life of the GUI.
#include "gui_i.h"
#include "mirt/core/memmgr.h"
#include "modules/list_theme.h"
#include "modules/module_styles.h"
#include "ui/bar.h"
#include "ui/font.h"
#include "ui/label.h"
#include "ui/style.h"
#include "ui/theme.h"

namespace {

// Shared by every object the theme styles; allocated once per theme and never freed, so the style
// pointers added to objects stay valid.
struct ThemeStyles {
    ui_style screen;
    ui_style normal;
    ui_style focused;
    ui_style scrollbar;
    GuiModuleStyles* modules;  // the GUI modules' classes (modules/module_styles.cpp)
};

// normal_text is a 0xRRGGBB value passed to ui_color_hex, e.g. 0x666666 for the front display and
// 0xAAAAAA for the back.
void build(ThemeStyles* s, uint32_t normal_text, const ui_font* font, int32_t scrollbar_width) {
    ui_style_init(&s->screen);
    ui_style_set_color(&s->screen, UI_PROP_BG_COLOR, UI_COLOR_BLACK);
    ui_style_set_num(&s->screen, UI_PROP_BG_OPA, 255);
    ui_style_init(&s->normal);
    ui_style_set_color(&s->normal, UI_PROP_TEXT_COLOR, ui_color_hex(normal_text));
    ui_style_set_font(&s->normal, font);
    ui_style_init(&s->focused);
    ui_style_set_color(&s->focused, UI_PROP_TEXT_COLOR, UI_COLOR_WHITE);
    ui_style_init(&s->scrollbar);
    ui_style_set_color(&s->scrollbar, UI_PROP_BG_COLOR, UI_COLOR_WHITE);
    // The width comes from the caller: 0 for the front display and 3 for the back.
    ui_style_set_num(&s->scrollbar, UI_PROP_WIDTH, scrollbar_width);
}

// Called for each new object; the first rule that matches decides its styles.
void apply(ui_theme* theme, ui_obj* obj) {
    auto* s = static_cast<ThemeStyles*>(theme->user_data);
    // Module classes and list styles are tried first; once either has styled the object, the base
    // rules below are skipped.
    if (gui_module_styles_apply(s->modules, obj)) return;
    if (list_theme_apply(obj)) return;
    // An object with no parent is a screen, so it gets the opaque black background and the
    // scrollbar style.
    if (!ui_obj_get_parent(obj)) {
        ui_obj_add_style(obj, &s->screen, UI_PART_MAIN);
        ui_obj_add_style(obj, &s->scrollbar, UI_PART_SCROLLBAR);
    } else if (ui_obj_has_class(obj, &ui_obj_class)) {
        ui_obj_add_style(obj, &s->normal, UI_PART_MAIN);
        ui_obj_add_style(obj, &s->scrollbar, UI_PART_SCROLLBAR);
    } else if (ui_obj_has_class(obj, &ui_bar_class)) {
        ui_obj_add_style(obj, &s->normal, UI_PART_MAIN);
        ui_obj_add_style(obj, &s->focused, UI_PART_INDICATOR);
    } else if (ui_obj_has_class(obj, &ui_label_class)) {
        ui_obj_add_style(obj, &s->focused, UI_PART_MAIN);
    }
}

ui_theme* theme_alloc(bool front, uint32_t normal_text, const ui_font* small, const ui_font* normal,
                      const ui_font* large, int32_t scrollbar_width) {
    auto* styles = mirt_new_zeroed<ThemeStyles>();
    // The base styles use only the normal font; the small and large fonts are stored on the theme
    // alone.
    build(styles, normal_text, normal, scrollbar_width);
    // The module styles receive pointers into styles, so they must live as long as it does.
    styles->modules = gui_module_styles_alloc(
        front, GuiThemeBaseStyles{&styles->normal, &styles->focused, &styles->scrollbar});
    auto* theme = mirt_new_zeroed<ui_theme>();
    theme->apply = apply;
    theme->user_data = styles;
    theme->font_small = small;
    theme->font_normal = normal;
    theme->font_large = large;
    return theme;
}

}  // namespace

ui_theme* gui_theme_front_alloc() {
    // Front display: grey text 0x666666 and a scrollbar width of 0.
    return theme_alloc(true, 0x666666, &ui_font_tiny_6, &ui_font_tiny5_8,
                       &ui_font_ark_numerals_regular_10, 0);
}

ui_theme* gui_theme_back_alloc() {
    return theme_alloc(false, 0xAAAAAA, &ui_font_tiny5_8, &ui_font_ark_regular_10,
                       &ui_font_ark_regular_10, 3);
}
