// Transition overlay: hides a scene change on the front display. `transition_overlay_show`
// covers the display with a still copy of its current frame; the scene underneath is then
// rebuilt, and `transition_overlay_start` plays the preset that uncovers it: a colour layer that
// fades in and out (the copy disappears at full cover), or a mask animation blended over the
// display (the copy disappears at the end of the preset's first phase). A press effect moves
// the copy and the pressed widget down 3 pixels and back. When the colour or mask animation has
// played, the overlay hides itself. All calls are made with the GUI lock held.
#pragma once

#include <cstdint>

#include "applications/services/gui/modules/gui_types.h"
#include "applications/services/gui/modules/widget.h"

typedef enum : uint8_t {
    TransitionOverlayTypeColor = 0,
    TransitionOverlayTypeMask = 1,
} TransitionOverlayType;

typedef enum : uint8_t {
    TransitionOverlayBlendModeNormal = 0,
    TransitionOverlayBlendModeMultiply = 1,
    TransitionOverlayBlendModeAdd = 2,
} TransitionOverlayBlendMode;

typedef enum : uint8_t {
    TransitionOverlayEffectNone = 0,
    TransitionOverlayEffectPress = 1,
} TransitionOverlayEffect;

typedef struct {
    uint32_t in_ms;   // to full cover (colour) or to the end of the first phase (mask)
    uint32_t out_ms;  // back
} TransitionOverlayTimings;

typedef struct {
    TransitionOverlayType type;
    TransitionOverlayBlendMode blend_mode;  // a mask needs Multiply or Add
    TransitionOverlayTimings timings;
    TransitionOverlayEffect effect;
    Color color;            // colour presets
    const char* mask_path;  // mask presets: an .anim file of the display's size
} TransitionOverlayPreset;

// The press effect's depth in pixels.
constexpr int32_t TRANSITION_OVERLAY_PRESS_PX = 3;

typedef struct TransitionOverlay TransitionOverlay;

extern const ui_class transition_overlay_lvgl_class;

// Fills its parent's display (72 x 16 on the front); create it after the widgets it covers.
// Hidden until shown.
TransitionOverlay* transition_overlay_alloc(Widget* parent);
void transition_overlay_free(TransitionOverlay* overlay);
Widget* transition_overlay_get_base(TransitionOverlay* overlay);

// Keeps the pointer (presets are constant tables). A transition under way is dropped first.
// A mask with Normal blending, or without a file, and values out of range are fatal.
void transition_overlay_set_preset(TransitionOverlay* overlay,
                                   const TransitionOverlayPreset* preset);
// The widget the press effect moves with the copy (null: none). It must outlive the overlay's
// use of it (free the overlay first or set another widget).
void transition_overlay_set_pressed_widget(TransitionOverlay* overlay, Widget* widget);
// Stops what is playing, puts the copy and the pressed widget back at y 0, copies the display's
// current frame and covers the display with it (colour layer and mask hidden).
void transition_overlay_show(TransitionOverlay* overlay);
// Plays the preset; nothing when the overlay is not shown (no preset is fatal then).
void transition_overlay_start(TransitionOverlay* overlay);
// Stops everything and hides the overlay: the display shows what lies underneath.
void transition_overlay_reset(TransitionOverlay* overlay);

// State for tests and diagnostics.
bool transition_overlay_is_shown(const TransitionOverlay* overlay);
bool transition_overlay_is_playing(const TransitionOverlay* overlay);
