// The window structure the Vesk and custom apps share: on the front display's Main layer a
// window for each scene's content; on the back display's Main layer a column (spacing 2) of the
// navigation bar (height 20, the app's header image), the scene window (grows) and the timer
// card (a mirror of the front display with an "ACTIVE" header and the remaining time).
#pragma once

#include <cstddef>
#include <cstdint>

#include "applications/services/gui/gui.h"
#include "applications/services/gui/modules/label.h"
#include "applications/services/gui/modules/menu.h"
#include "applications/services/gui/modules/nav_bar.h"
#include "applications/services/gui/modules/widget.h"

typedef struct {
    Widget* base;
    Label* header;
    Widget* mirror;
    Label* time;
} VeskTimerCard;

typedef struct {
    Widget* front_window;
    Widget* back_container;
    NavBar* nav_bar;
    Widget* back_window;
    VeskTimerCard card;
} VeskWindows;

// The start screens' files.
typedef struct {
    const char* logo;        // front, played once
    const char* menu_anim;   // front, the animated START / SETUP menu
    const char* start_icon;  // back menu icons
    const char* setup_icon;
} VeskStartAssets;

// GUI lock held.
// The start screens: navigation bar shown and reset, card hidden, logo and animated menu in
// `front`, the START (0) / SETUP (1) menu in `back` calling `chosen`.
void vesk_windows_show_start(VeskWindows* windows, Widget* front, Widget* back,
                             const VeskStartAssets* assets, MenuItemCallback chosen, void* context);
void vesk_windows_alloc(VeskWindows* windows, Gui* gui, const char* header_image);
void vesk_windows_free(VeskWindows* windows);

void vesk_timer_card_set_time(VeskTimerCard* card, uint32_t time_s);
void vesk_timer_card_show(VeskTimerCard* card, bool visible, bool header, bool time);
// "%02lu:%02lu" below an hour, "%lu:%02lu:%02lu" from one hour.
void vesk_format_time(char* text, size_t size, uint32_t time_s);
