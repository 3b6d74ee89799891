// The launchers' shared layout and flow (the apps menu and the settings menu): a start scene with
// an animated title card on the front and a title card on the back, and a main scene with an icon
// menu on each display (the back one a mirror without callbacks; both get the same input, so
// their focus moves together). Choosing a row asks the desktop to start that application.
#pragma once

#include <cstdint>

typedef struct {
    const char* title;       // front title card and back title card
    const char* front_anim;  // the front card's 13 x 13 icon animation
    const char* back_image;  // the back card's 18 x 18 icon
    const char* nav_image;   // the navigation bar's 7 x 7 header image
    const char* nav_text;    // the navigation bar's header text
} LauncherLook;

typedef struct {
    const char* front_label;
    const char* back_label;
    const char* sub_label;  // null: none
    const char* front_icon;
    const char* back_icon;
    const char* app;  // what the desktop is asked to start (no arguments)
} LauncherItem;

// Runs in the calling application thread until the exit signal. `items` outlive the call.
// `preselect` (null: none) names the appid of the row to focus, and then the main scene comes
// first.
int32_t launcher_run(const LauncherLook* look, const LauncherItem* items, uint32_t item_count,
                     const char* preselect);
