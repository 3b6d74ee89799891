// Pause overlay: covers its parent (the front display) while the timer is paused. Shown, it
// freezes the display into a blurred (255) and dimmed (160) backdrop, plays the pause flash
// ("transition_pause_72x16.anim") additively, slides a row of the pause icon and "PAUSED"
// (white) down from 4 to 1 pixel above the middle (333 ms after 83 ms) and blinks the icon
// (opacity 255 to 0 and back, 666 ms each way, held 416 ms between blinks, endless). Hidden,
// it fades out over 200 ms. All calls with the GUI lock held.
#pragma once

#include "applications/services/gui/modules/widget.h"

typedef struct PauseOverlay PauseOverlay;

extern const ui_class pause_overlay_lvgl_class;

// Null parent is fatal. The overlay starts hidden.
PauseOverlay* pause_overlay_alloc(Widget* parent);
void pause_overlay_free(PauseOverlay* overlay);
Widget* pause_overlay_get_base(PauseOverlay* overlay);

// Showing again while it shows, or hiding while hidden, changes nothing. Showing while it fades
// out keeps the backdrop and plays the entrance again.
void pause_overlay_show(PauseOverlay* overlay, bool show);
// True from pause_overlay_show(true) until the fade-out has ended.
bool pause_overlay_is_visible(const PauseOverlay* overlay);
