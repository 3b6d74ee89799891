// The transition overlay on the front display's System layer: a black widget that fades in while
// an application is being replaced, and a wipe (a multiply-blended mask animation) that reveals
// the new one. The desktop thread alone calls these; they take the GUI lock themselves.
#pragma once

#include <cstdint>

typedef struct Gui Gui;
typedef struct DesktopOverlay DesktopOverlay;

typedef enum : uint8_t {
    DesktopOverlayTransitionTypeUp = 0,
    DesktopOverlayTransitionTypeDown = 1,
    DesktopOverlayTransitionTypeNone = 2,
} DesktopOverlayTransitionType;

constexpr const char* DESKTOP_MASK_ANIMATION_PATH =
    "/ext/apps_assets/desktop/animations/hosizontal_mask_transition_72x16.anim";

// Widgets created hidden, the mask loaded and stopped.
DesktopOverlay* desktop_overlay_alloc(Gui* gui);
void desktop_overlay_free(DesktopOverlay* overlay);
// Up or Down: fade to black in 100 ms. Every type marks a switch as under way.
void desktop_overlay_show(DesktopOverlay* overlay, DesktopOverlayTransitionType type);
// Hides the black widget; Up or Down then play the wipe once. The mark is cleared.
void desktop_overlay_hide(DesktopOverlay* overlay, DesktopOverlayTransitionType type);
// A switch is under way (between show and hide).
bool desktop_overlay_is_switching(const DesktopOverlay* overlay);
