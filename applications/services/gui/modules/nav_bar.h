// Navigation bar, the header of the back display: a header image and a centred header text
// (each hidden until set) and breadcrumbs of the locations pushed, the last one in white.
#pragma once

#include "gui/modules/widget.h"

typedef struct NavBar NavBar;

extern const ui_class nav_bar_lvgl_class;

NavBar* nav_bar_alloc(Widget* parent);
void nav_bar_free(NavBar* bar);
Widget* nav_bar_get_base(NavBar* bar);
// Shows the image, or hides it when `path` is null. False when the image cannot be shown.
bool nav_bar_set_header_image(NavBar* bar, const char* path);
// Shows the text, or hides it when `text` is null.
void nav_bar_set_header_text(NavBar* bar, const char* text);
// The bar keeps its own copy of each name (null is fatal).
void nav_bar_push_location(NavBar* bar, const char* name);
// An empty stack is fatal.
void nav_bar_pop_location(NavBar* bar);
void nav_bar_reset_location(NavBar* bar);
// The breadcrumbs' text as shown (recolour markup included), for tests and tools.
const char* nav_bar_get_breadcrumbs(const NavBar* bar);
