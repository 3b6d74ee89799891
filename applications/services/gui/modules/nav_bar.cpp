/*
 * Keeps the back display's header bar: a row of an optional image, a centred header text and a
 * breadcrumb label. The constructor creates the three children hidden, and the setters show or
 * hide the image and the text. The location functions use a growable array of owned string copies
 * as a stack and rebuild the breadcrumb text after every change. The destructor frees the copies.
 */
#include "nav_bar.h"

#include "gui/modules/image.h"
#include "label_i.h"
#include "mirt/core/check.h"
#include "mirt/core/memmgr.h"
#include "mirt/core/string.h"

struct NavBar : Widget {
    Image* header_image;
    Label* header_label;
    Label* breadcrumbs;
    MirtString** locations;  // owned copies
    // Entries 0 to location_count - 1 hold strings; location_capacity is the number of slots
    // allocated, never below location_count.
    uint32_t location_count;
    uint32_t location_capacity;
};

namespace {

constexpr uint32_t HEADER_TEXT_COLOR = 0x777777;

Label* small_grey_label(Widget* parent) {
    Label* label = label_alloc(parent);
    label_set_text_font_size(label, LabelFontSizeSmall);
    label_set_text_color(label, color_hex_to_rgb(HEADER_TEXT_COLOR));
    return label;
}

void nav_bar_constructor(ui_obj* obj) {
    auto* bar = static_cast<NavBar*>(obj);
    ui_obj_remove_flag(bar, UI_OBJ_FLAG_SCROLLABLE);
    ui_obj_set_width(bar, ui_pct(100));
    ui_obj_set_flex_flow(bar, ui_flex_flow::Row);
    ui_obj_set_flex_align(bar, ui_flex_place::Start, ui_flex_place::Center);
    bar->header_image = image_alloc(bar);
    widget_set_visible(image_get_base(bar->header_image), false);
    bar->header_label = small_grey_label(bar);
    // The header label grows to take the width the row leaves over, and its text is centred within
    // that width.
    ui_obj_set_flex_grow(bar->header_label, 1);
    label_set_text_align(bar->header_label, uint8_t(ui_text_align::Center));
    widget_set_visible(bar->header_label, false);
    bar->breadcrumbs = small_grey_label(bar);
    // Recolour is on so that the '#FFFFFF ... #' markup written by update_breadcrumbs turns the
    // last location white instead of showing as text.
    label_set_recolor(bar->breadcrumbs, true);
    widget_set_visible(bar->breadcrumbs, false);
}

void nav_bar_destructor(ui_obj* obj) {
    auto* bar = static_cast<NavBar*>(obj);
    for (uint32_t i = 0; i < bar->location_count; i++) mirt_string_free(bar->locations[i]);
    mirt_free(bar->locations);
}

// Each location but the last is followed by two spaces. For example, "Settings" then "Wi-Fi" gives
// ">  Settings  >  #FFFFFF Wi-Fi #". With no locations the label is emptied and hidden.
void update_breadcrumbs(NavBar* bar) {
    if (bar->location_count == 0) {
        label_set_text(bar->breadcrumbs, "");
        widget_set_visible(bar->breadcrumbs, false);
        return;
    }
    MirtString* text = mirt_string_alloc();
    for (uint32_t i = 0; i + 1 < bar->location_count; i++) {
        mirt_string_cat_printf(text, ">  %s  ", mirt_string_get_cstr(bar->locations[i]));
    }
    mirt_string_cat_printf(text, ">  #FFFFFF %s #",
                           mirt_string_get_cstr(bar->locations[bar->location_count - 1]));
    label_set_text(bar->breadcrumbs, mirt_string_get_cstr(text));
    mirt_string_free(text);
    widget_set_visible(bar->breadcrumbs, true);
}

}  // namespace

const ui_class nav_bar_lvgl_class =
    widget_class("nav_bar", sizeof(NavBar), nav_bar_constructor, nav_bar_destructor);

NavBar* nav_bar_alloc(Widget* parent) {
    return static_cast<NavBar*>(widget_alloc_class(&nav_bar_lvgl_class, parent));
}

void nav_bar_free(NavBar* bar) {
    widget_free(bar);
}

Widget* nav_bar_get_base(NavBar* bar) {
    mirt_check(bar);
    return bar;
}

bool nav_bar_set_header_image(NavBar* bar, const char* path) {
    mirt_check(bar);
    widget_set_visible(image_get_base(bar->header_image), path != nullptr);
    // The result is image_set_source's; a null path hides the image and counts as success.
    return path ? image_set_source(bar->header_image, path) : true;
}

void nav_bar_set_header_text(NavBar* bar, const char* text) {
    mirt_check(bar);
    widget_set_visible(bar->header_label, text != nullptr);
    label_set_text(bar->header_label, text ? text : "");
}

void nav_bar_push_location(NavBar* bar, const char* name) {
    mirt_check(bar && name);
    if (bar->location_count == bar->location_capacity) {
        // Capacity doubles, starting at 4: 0, 4, 8, 16 slots.
        bar->location_capacity = bar->location_capacity ? bar->location_capacity * 2 : 4;
        bar->locations = static_cast<MirtString**>(
            mirt_realloc(bar->locations, bar->location_capacity * sizeof(MirtString*)));
    }
    MirtString* copy = mirt_string_alloc();
    mirt_string_set_str(copy, name);
    bar->locations[bar->location_count++] = copy;
    update_breadcrumbs(bar);
}

void nav_bar_pop_location(NavBar* bar) {
    mirt_check(bar && bar->location_count > 0);
    mirt_string_free(bar->locations[--bar->location_count]);
    update_breadcrumbs(bar);
}

void nav_bar_reset_location(NavBar* bar) {
    mirt_check(bar);
    while (bar->location_count) mirt_string_free(bar->locations[--bar->location_count]);
    update_breadcrumbs(bar);
}

const char* nav_bar_get_breadcrumbs(const NavBar* bar) {
    mirt_check(bar);
    return label_get_text(bar->breadcrumbs);
}
