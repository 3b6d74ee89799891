// Animated title card: a centred row of an icon animation and a white title, with the shared
// background wave ("/ext/apps_assets/gui/animations/wave_invitation_72x16.anim") on top, hidden
// and stopped until run. While the wave plays, the title and the icon bob down and up by a pixel
// or two. All calls are made with the GUI lock held.
#pragma once

#include <cstdint>

#include "gui/modules/widget.h"

typedef struct AnimTitleCard AnimTitleCard;

extern const ui_class anim_title_card_lvgl_class;
extern const ui_class anim_title_card_label_lvgl_class;

constexpr const char* ANIM_TITLE_CARD_BACKGROUND_PATH =
    "/ext/apps_assets/gui/animations/wave_invitation_72x16.anim";

AnimTitleCard* anim_title_card_alloc(Widget* parent);
void anim_title_card_free(AnimTitleCard* card);
Widget* anim_title_card_get_base(AnimTitleCard* card);

// Loads the icon animation and leaves it stopped on its first frame; false when it cannot.
bool anim_title_card_set_icon(AnimTitleCard* card, const char* path);
void anim_title_card_set_title(AnimTitleCard* card, const char* text);
// Plays the icon's frames `start` to `stop` once.
void anim_title_card_run_icon_anim(AnimTitleCard* card, uint32_t start, uint32_t stop);
// Shows the background wave from its first frame; it hides itself when it has played.
void anim_title_card_run_background_anim(AnimTitleCard* card);
