/*
 * Applies the display's theme chain to an object, parent themes first so child themes override
 * them.
 */
#include "ui/theme.h"

#include "ui/display.h"

namespace {
void apply_chain(ui_theme* t, ui_obj* obj) {
    if (!t) return;
    apply_chain(t->parent, obj);
    if (t->apply) t->apply(t, obj);
}
}  // namespace

void ui_theme_apply(ui_obj* obj) {
    if (!obj->disp) return;
    apply_chain(obj->disp->theme, obj);
}
