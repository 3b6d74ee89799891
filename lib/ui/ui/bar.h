// Bar: a background (main part) with an indicator part filled to the value's share of the range.
#pragma once

#include "ui/obj.h"

extern const ui_class ui_bar_class;

ui_obj* ui_bar_create(ui_obj* parent);
void ui_bar_set_range(ui_obj* bar, int32_t min, int32_t max);
void ui_bar_set_value(ui_obj* bar, int32_t value);
int32_t ui_bar_get_value(const ui_obj* bar);
