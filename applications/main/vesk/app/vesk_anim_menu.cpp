/*
 * An animated two-item menu widget built around an AnimImage. Its frames are laid out per item as
 * idle frames followed by the frames of the move. For example, with 10 idle and 5 transition
 * frames, item 0 idles on frames 0–9 and moves on 10–14, while item 1 idles on 15–24. A move plays
 * the current item's move frames once, then loops the new item's idle range.
 */
#include "main/vesk/app/vesk_anim_menu.h"

#include "applications/services/gui/modules/anim_image.h"
#include "mirt/core/check.h"

struct AnimMenu : Widget {
    AnimImage* anim;
    uint32_t idle_frames;
    uint32_t transition_frames;
    uint32_t index;
};

namespace {

const ui_class anim_menu_class = widget_class("anim_menu", sizeof(AnimMenu));

uint32_t item_start(const AnimMenu* menu, uint32_t index) {
    // The first frame of an item's block: idle plus transition frames per item.
    return index * (menu->idle_frames + menu->transition_frames);
}

void loop_idle(AnimMenu* menu, bool after_current) {
    const uint32_t begin = item_start(menu, menu->index);
    // The range end is inclusive, hence the -1.
    anim_image_set_range(menu->anim, begin, begin + menu->idle_frames - 1, true, after_current);
}

bool feed(Widget* widget, const InputEvent* event) {
    auto* menu = static_cast<AnimMenu*>(widget);
    if (event->type != InputTypeShort) return false;
    if (event->key != InputKeyUp && event->key != InputKeyDown) return false;
    const uint32_t from = menu->index;
    // Up from item 0 and Down from item 1 pass this test; the opposite key is consumed without
    // moving.
    if ((event->key == InputKeyUp) != (from == 0)) return true;  // already there
    const uint32_t begin = item_start(menu, from) + menu->idle_frames;
    anim_image_set_range(menu->anim, begin, begin + menu->transition_frames - 1, false, false);
    // Toggles between 0 and 1; only two items are handled.
    menu->index = 1 - from;
    loop_idle(menu, true);
    return true;
}

}  // namespace

AnimMenu* anim_menu_alloc(Widget* parent) {
    auto* menu = static_cast<AnimMenu*>(widget_alloc_class(&anim_menu_class, parent));
    menu->anim = anim_image_alloc(menu);
    widget_set_size(menu, 31, 16);
    widget_set_input_feed_callback(menu, feed);
    return menu;
}

void anim_menu_free(AnimMenu* menu) {
    mirt_check(menu);
    widget_free(menu);
}

Widget* anim_menu_get_base(AnimMenu* menu) {
    mirt_check(menu);
    return menu;
}

bool anim_menu_set_source(AnimMenu* menu, const char* path, uint32_t idle_frames,
                          uint32_t transition_frames) {
    // A zero count would make begin + count - 1 end before begin (0 - 1 wraps for item 0).
    mirt_check(menu && path && idle_frames > 0 && transition_frames > 0);
    menu->idle_frames = idle_frames;
    menu->transition_frames = transition_frames;
    // A new source always starts at item 0.
    menu->index = 0;
    if (!anim_image_set_source(menu->anim, path)) return false;
    loop_idle(menu, false);
    return true;
}

uint32_t anim_menu_get_index(const AnimMenu* menu) {
    mirt_check(menu);
    return menu->index;
}
