/*
 * Builds the shared window structure on the front and back displays' Main layers, fills it with
 * the start screens, and frees it again; it also formats times and drives the timer card.
 * vesk_windows_alloc must run first, since the other calls use the widgets it stores. Only the two
 * root widgets are freed explicitly, and the struct is then zeroed.
 */
#include "main/vesk/app/vesk_windows.h"

#include <cstdio>

#include "applications/services/gui/modules/anim_image.h"
#include "applications/services/gui/modules/flex_layout.h"
#include "applications/services/gui/modules/front_display_mirror.h"
#include "main/vesk/app/vesk_anim_menu.h"
#include "mirt/core/check.h"

namespace {

// Both the front window and the back column hang from this root for their display.
Widget* main_root(Gui* gui, GuiDisplayId display) {
    return gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), display);
}

// Children go header, mirror, time from top to bottom in the column. The card is hidden by the
// final call, which needs all three children to exist already.
void card_alloc(VeskTimerCard* card, Widget* parent) {
    FlexLayout* column = flex_layout_alloc(parent, FlexLayoutTypeColumn);
    card->base = flex_layout_get_base(column);
    widget_set_width(card->base, 160);
    widget_set_height_content(card->base);
    card->header = label_alloc(card->base);
    label_set_text_font_size(card->header, LabelFontSizeSmall);
    label_set_text(card->header, "ACTIVE");
    // Only the mirror's base widget is kept; the mirror handle itself is not stored.
    card->mirror = display_mirror_get_base(display_mirror_alloc(card->base));
    card->time = label_alloc(card->base);
    label_set_text(card->time, "");
    vesk_timer_card_show(card, false, false, false);
}

}  // namespace

void vesk_windows_alloc(VeskWindows* windows, Gui* gui, const char* header_image) {
    mirt_check(windows && gui && header_image);
    windows->front_window = widget_alloc(main_root(gui, GuiDisplayIdFront));
    widget_set_size(windows->front_window, 72, 16);
    FlexLayout* back = flex_layout_alloc(main_root(gui, GuiDisplayIdBack), FlexLayoutTypeColumn);
    flex_layout_set_spacing(back, 2);
    windows->back_container = flex_layout_get_base(back);
    widget_set_size(windows->back_container, 160, 80);
    windows->nav_bar = nav_bar_alloc(windows->back_container);
    // The column is 80 high: 20 go to the bar, and the rest is shared by the growing back window
    // and the content-sized card.
    widget_set_height(nav_bar_get_base(windows->nav_bar), 20);
    widget_set_padding(nav_bar_get_base(windows->nav_bar), 2, 2, 0, 0);
    nav_bar_set_header_image(windows->nav_bar, header_image);
    windows->back_window = widget_alloc(windows->back_container);
    widget_set_width(windows->back_window, 160);
    // Grow factor 1 lets the scene window take the height the bar and the card leave over.
    flex_layout_set_child_widget_grow(back, windows->back_window, 1);
    card_alloc(&windows->card, windows->back_container);
}

void vesk_windows_show_start(VeskWindows* windows, Widget* front, Widget* back,
                             const VeskStartAssets* assets, MenuItemCallback chosen,
                             void* context) {
    mirt_check(windows && front && back && assets && chosen);
    // Resetting the bar and hiding the card here clears whatever state the previous scene left
    // behind.
    nav_bar_reset_location(windows->nav_bar);
    widget_set_visible(nav_bar_get_base(windows->nav_bar), true);
    vesk_timer_card_show(&windows->card, false, false, false);
    AnimImage* logo = anim_image_alloc(front);
    anim_image_set_source(logo, assets->logo);
    anim_image_set_loop(logo, false);
    AnimMenu* choice = anim_menu_alloc(front);
    // At x 41 the menu animation sits to the right of the logo.
    widget_set_pos(anim_menu_get_base(choice), 41, 0);
    anim_menu_set_source(choice, assets->menu_anim, 120, 10);
    Menu* menu = menu_alloc(back);
    // The ids 0 and 1 let `chosen` tell START from SETUP.
    menu_add_item(menu, "START", nullptr, assets->start_icon, 0, chosen, context);
    menu_add_item(menu, "SETUP", nullptr, assets->setup_icon, 1, chosen, context);
}

void vesk_windows_free(VeskWindows* windows) {
    mirt_check(windows);
    widget_free(windows->front_window);
    widget_free(windows->back_container);
    *windows = {};
}

void vesk_format_time(char* text, size_t size, uint32_t time_s) {
    // For example, 3725 s gives h 1, m 2, s 5, so "1:02:05", and 125 s gives "02:05". Hours never
    // wrap at 24.
    const unsigned long h = time_s / 3600, m = time_s / 60 % 60, s = time_s % 60;
    if (h) {
        snprintf(text, size, "%lu:%02lu:%02lu", h, m, s);
    } else {
        snprintf(text, size, "%02lu:%02lu", m, s);
    }
}

void vesk_timer_card_set_time(VeskTimerCard* card, uint32_t time_s) {
    // The largest uint32 value gives "1193046:28:15", 13 characters plus the terminator, so 24
    // bytes always fit.
    char text[24];
    vesk_format_time(text, sizeof(text), time_s);
    label_set_text_fmt(card->time, "%s LEFT", text);
}

void vesk_timer_card_show(VeskTimerCard* card, bool visible, bool header, bool time) {
    widget_set_visible(card->base, visible);
    widget_set_visible(label_get_base(card->header), header);
    widget_set_visible(label_get_base(card->time), time);
}
