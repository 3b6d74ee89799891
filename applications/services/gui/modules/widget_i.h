// Bookkeeping shared by the widget class and the input dispatch (GUI lock held).
#pragma once

#include "gui/modules/widget.h"

// Gives a new widget its creation serial.
void widget_input_note_created(Widget* widget);
// Counts a deleted widget.
void widget_input_note_deleted();
