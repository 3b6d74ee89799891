// Scene transitions of the Vesk app: the presets by transition type, played by the app's
// transition overlay over the front display.
#include "main/vesk/app/vesk_app_i.h"
#include "mirt/core/check.h"

#define VESK_MASK(name) VESK_ASSETS "animations/" name

// Indexed by VeskTransitionType.
const TransitionOverlayPreset vesk_transition_presets[VeskTransitionTypeCount] = {
    // Default: a fade through black.
    {TransitionOverlayTypeColor,
     TransitionOverlayBlendModeNormal,
     {200, 200},
     TransitionOverlayEffectNone,
     Color{0, 0, 0, 0xFF},
     nullptr},
    // Automatic: an oval iris closes and opens.
    {TransitionOverlayTypeMask,
     TransitionOverlayBlendModeMultiply,
     {340, 340},
     TransitionOverlayEffectNone,
     Color{},
     VESK_MASK("transition_oval_72x16.anim")},
    // Skip: a light wall sweeps across.
    {TransitionOverlayTypeMask,
     TransitionOverlayBlendModeAdd,
     {250, 250},
     TransitionOverlayEffectNone,
     Color{},
     VESK_MASK("transition_skip_72x16.anim")},
    // Select, Work, Rest: a press with a flash.
    {TransitionOverlayTypeMask,
     TransitionOverlayBlendModeAdd,
     {100, 1000},
     TransitionOverlayEffectPress,
     Color{},
     VESK_MASK("transition_select_72x16.anim")},
    {TransitionOverlayTypeMask,
     TransitionOverlayBlendModeAdd,
     {100, 1000},
     TransitionOverlayEffectPress,
     Color{},
     VESK_MASK("transition_select_red_72x16.anim")},
    {TransitionOverlayTypeMask,
     TransitionOverlayBlendModeAdd,
     {100, 1000},
     TransitionOverlayEffectPress,
     Color{},
     VESK_MASK("transition_select_green_72x16.anim")},
    // WorkDone, RestDone: light rises and drains away.
    {TransitionOverlayTypeMask,
     TransitionOverlayBlendModeAdd,
     {134, 1000},
     TransitionOverlayEffectNone,
     Color{},
     VESK_MASK("transition_done_red_72x16.anim")},
    {TransitionOverlayTypeMask,
     TransitionOverlayBlendModeAdd,
     {134, 1000},
     TransitionOverlayEffectNone,
     Color{},
     VESK_MASK("transition_done_green_72x16.anim")},
};

void vesk_prepare_transition(VeskApp* app, VeskTransitionType type) {
    mirt_check(app && type < VeskTransitionTypeCount);
    transition_overlay_set_preset(app->transition_overlay, &vesk_transition_presets[type]);
    transition_overlay_show(app->transition_overlay);
}

void vesk_start_transition(VeskApp* app) {
    mirt_check(app);
    transition_overlay_start(app->transition_overlay);
}

void vesk_cancel_transition(VeskApp* app) {
    mirt_check(app);
    transition_overlay_reset(app->transition_overlay);
}
