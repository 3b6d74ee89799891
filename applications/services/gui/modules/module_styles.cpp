/*
 * Builds and hands out the styles for the GUI module classes, one set per display theme.
 * gui_module_styles_alloc zero-allocates the set, copies the theme's shared style pointers into
 * it, initialises the five module styles and fills them for the front or the back display.
 * gui_module_styles_apply then adds styles to each object by its class. A set must be allocated
 * before any object is offered to apply, and the styles behind the copied base pointers must
 * outlive it.
 */
#include "module_styles.h"

#include "gui/modules/countdown.h"
#include "gui/modules/label.h"
#include "gui/modules/progress_bar.h"
#include "gui/modules/qr_code.h"
#include "gui/modules/title_card.h"
#include "gui/modules/widget.h"
#include "mirt/core/memmgr.h"

// `front` picks the display both when building and when applying; `base` holds the theme's
// pointers, not copies of the styles they point to.
struct GuiModuleStyles {
    bool front;
    GuiThemeBaseStyles base;
    ui_style progress_bar;
    ui_style progress_bar_fill;
    ui_style title_card;
    ui_style title_card_label;
    ui_style qr_code_card;
};

namespace {

// The front display sets only the progress bar, its fill (a horizontal gradient) and the title
// card, so title_card_label and qr_code_card stay initialised but empty.
void build_front(GuiModuleStyles* s) {
    ui_style_set_color(&s->progress_bar, UI_PROP_BG_COLOR, ui_color_hex(0x333333));
    ui_style_set_num(&s->progress_bar, UI_PROP_BG_OPA, UI_OPA_COVER);
    ui_style_set_color(&s->progress_bar_fill, UI_PROP_BG_COLOR, ui_color_hex(0x104224));
    ui_style_set_color(&s->progress_bar_fill, UI_PROP_BG_GRAD_COLOR, ui_color_hex(0x16A34A));
    ui_style_set_num(&s->progress_bar_fill, UI_PROP_BG_GRAD_DIR, int32_t(ui_grad_dir::Hor));
    ui_style_set_num(&s->progress_bar_fill, UI_PROP_BG_OPA, UI_OPA_COVER);
    ui_style_set_num(&s->title_card, UI_PROP_PAD_COLUMN, 2);
    ui_style_set_font(&s->title_card, &ui_font_ark_regular_10);
}

// The back display uses a translucent track (opacity 51), a flat white fill, rounded corners, a
// larger title font and a white, padded QR card.
void build_back(GuiModuleStyles* s) {
    ui_style_set_num(&s->progress_bar, UI_PROP_BG_OPA, 51);
    ui_style_set_num(&s->progress_bar, UI_PROP_RADIUS, 3);
    ui_style_set_color(&s->progress_bar_fill, UI_PROP_BG_COLOR, UI_COLOR_WHITE);
    ui_style_set_num(&s->progress_bar_fill, UI_PROP_BG_OPA, UI_OPA_COVER);
    ui_style_set_num(&s->progress_bar_fill, UI_PROP_RADIUS, 3);
    ui_style_set_num(&s->title_card, UI_PROP_PAD_COLUMN, 6);
    ui_style_set_font(&s->title_card, &ui_font_ark_regular_20);
    ui_style_set_num(&s->title_card_label, UI_PROP_TRANSLATE_Y, 2);
    ui_style_set_num(&s->qr_code_card, UI_PROP_RADIUS, 4);
    ui_style_set_pad_all(&s->qr_code_card, 4);
    ui_style_set_color(&s->qr_code_card, UI_PROP_BG_COLOR, UI_COLOR_WHITE);
    ui_style_set_num(&s->qr_code_card, UI_PROP_BG_OPA, UI_OPA_COVER);
}

}  // namespace

GuiModuleStyles* gui_module_styles_alloc(bool front, const GuiThemeBaseStyles& base) {
    auto* s = mirt_new_zeroed<GuiModuleStyles>();
    s->front = front;
    s->base = base;
    // Every style is initialised before either builder sets properties on it.
    for (ui_style* style : {&s->progress_bar, &s->progress_bar_fill, &s->title_card,
                            &s->title_card_label, &s->qr_code_card}) {
        ui_style_init(style);
    }
    front ? build_front(s) : build_back(s);
    return s;
}

// The first class that matches decides and the rest are not tried; objects of any other class are
// left untouched for the theme's own classes. Widgets and labels get the scrollbar style only on
// the back display, countdowns on both.
bool gui_module_styles_apply(const GuiModuleStyles* s, ui_obj* obj) {
    const GuiThemeBaseStyles& base = s->base;
    if (ui_obj_has_class(obj, &widget_lvgl_class)) {
        ui_obj_add_style(obj, base.normal, UI_PART_MAIN);
        if (!s->front) ui_obj_add_style(obj, base.scrollbar, UI_PART_SCROLLBAR);
    } else if (ui_obj_has_class(obj, &label_lvgl_class)) {
        ui_obj_add_style(obj, base.focused, UI_PART_MAIN);
        if (!s->front) ui_obj_add_style(obj, base.scrollbar, UI_PART_SCROLLBAR);
    } else if (ui_obj_has_class(obj, &countdown_lvgl_class)) {
        ui_obj_add_style(obj, base.focused, UI_PART_MAIN);
        ui_obj_add_style(obj, base.scrollbar, UI_PART_SCROLLBAR);
    } else if (ui_obj_has_class(obj, &progress_bar_lvgl_class)) {
        ui_obj_add_style(obj, &s->progress_bar, UI_PART_MAIN);
    } else if (ui_obj_has_class(obj, &progress_bar_fill_lvgl_class)) {
        ui_obj_add_style(obj, &s->progress_bar_fill, UI_PART_MAIN);
    } else if (ui_obj_has_class(obj, &title_card_lvgl_class)) {
        ui_obj_add_style(obj, &s->title_card, UI_PART_MAIN);
    } else if (ui_obj_has_class(obj, &title_card_label_lvgl_class)) {
        // On the front display nothing is added here, yet true still reports the class as handled.
        if (!s->front) ui_obj_add_style(obj, &s->title_card_label, UI_PART_MAIN);
    } else if (ui_obj_has_class(obj, &qr_code_card_lvgl_class)) {
        if (!s->front) ui_obj_add_style(obj, &s->qr_code_card, UI_PART_MAIN);
    } else {
        return false;
    }
    return true;
}
