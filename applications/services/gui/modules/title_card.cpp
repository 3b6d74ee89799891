/*
 * Builds a title card widget. The constructor of title_card_lvgl_class turns the card into a
 * non-scrolling, centred flex row and fills it with an image followed by a label of its own class,
 * in white. title_card_alloc creates the card through that class, and the setters pass the icon
 * path and the title text on to that image and label.
 */
#include "title_card.h"

#include "gui/modules/image.h"
#include "label_i.h"
#include "mirt/core/check.h"

// icon is created first and so sits left of title in the row; both belong to the card's object
// tree.
struct TitleCard : Widget {
    Image* icon;
    Label* title;
};

namespace {

void title_card_constructor(ui_obj* obj) {
    auto* card = static_cast<TitleCard*>(obj);
    ui_obj_remove_flag(card, UI_OBJ_FLAG_SCROLLABLE);
    ui_obj_set_align(card, ui_align::Center);
    ui_obj_set_flex_flow(card, ui_flex_flow::Row);
    ui_obj_set_flex_align(card, ui_flex_place::Center, ui_flex_place::Center);
    card->icon = image_alloc(card);
    card->title = label_alloc_class(&title_card_label_lvgl_class, card);
    label_set_text_color(card->title, color_hex_to_rgb(0xFFFFFF));
}

}  // namespace

const ui_class title_card_lvgl_class =
    widget_class("title_card", sizeof(TitleCard), title_card_constructor);
// Adds nothing to the label class but a distinct class identity, so a style can pick out the
// card's title among other labels.
const ui_class title_card_label_lvgl_class = {
    .base = &label_lvgl_class,
    .name = "title_card_label",
    .instance_size = sizeof(Label),
    .constructor = nullptr,
    .destructor = nullptr,
    .event = nullptr,
    .draw = nullptr,
    .content_size = label_lvgl_class.content_size,  // sized to its text like every label
};

TitleCard* title_card_alloc(Widget* parent) {
    return static_cast<TitleCard*>(widget_alloc_class(&title_card_lvgl_class, parent));
}

void title_card_free(TitleCard* card) {
    widget_free(card);
}

Widget* title_card_get_base(TitleCard* card) {
    mirt_check(card);
    return card;
}

bool title_card_set_icon(TitleCard* card, const char* path) {
    mirt_check(card);
    return image_set_source(card->icon, path);
}

void title_card_set_title(TitleCard* card, const char* text) {
    mirt_check(card);
    label_set_text(card->title, text);
}
