// The animated menu of the front display: one .anim file holding, per item, its idle frames
// followed by the frames of the move to the next item. Short Up moves from item 0 to item 1,
// short Down back; the other key in either position is taken without effect. The choice itself
// is made on the back display's menu, which gets the same keys. GUI lock held for every call.
#pragma once

#include <cstdint>

#include "applications/services/gui/modules/widget.h"

typedef struct AnimMenu AnimMenu;

AnimMenu* anim_menu_alloc(Widget* parent);
void anim_menu_free(AnimMenu* menu);
Widget* anim_menu_get_base(AnimMenu* menu);
// False (placeholder shown) when the file cannot be used. Starts looping item 0's idle frames.
bool anim_menu_set_source(AnimMenu* menu, const char* path, uint32_t idle_frames,
                          uint32_t transition_frames);
uint32_t anim_menu_get_index(const AnimMenu* menu);
