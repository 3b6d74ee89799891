// Title card: a centred row of an icon and a white title (the theme's title-card style sets the
// gap and the font).
#pragma once

#include "gui/modules/widget.h"

typedef struct TitleCard TitleCard;

extern const ui_class title_card_lvgl_class;
extern const ui_class title_card_label_lvgl_class;

TitleCard* title_card_alloc(Widget* parent);
void title_card_free(TitleCard* card);
Widget* title_card_get_base(TitleCard* card);
// False (and the load-error placeholder) when the image cannot be shown.
bool title_card_set_icon(TitleCard* card, const char* path);
void title_card_set_title(TitleCard* card, const char* text);
