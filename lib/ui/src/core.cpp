// Library start and stop.
#include "src/internal.h"
#include "ui/hooks.h"
#include "ui/ui.h"

namespace ui_internal {
// A single function-local static holds all library state.
Globals& globals() {
    static Globals g;
    return g;
}
}  // namespace ui_internal

void ui_init(const ui_hooks* hooks) {
    auto& g = ui_internal::globals();
    UI_CHECK(!g.initialized);
    // Hooks are installed before the state reset, and null hooks mean the defaults; a second init
    // without deinit fails the check.
    ui_internal::hooks_install(hooks ? *hooks : ui_hooks_default());
    g = ui_internal::Globals{};
    g.initialized = true;
    g.anim_last_run = ui_tick();
}

void ui_deinit() {
    auto& g = ui_internal::globals();
    if (!g.initialized) return;
    while (g.displays) ui_display_delete(g.displays);
    ui_internal::anim_delete_all();
    ui_internal::timer_delete_all();
    g.initialized = false;
}

bool ui_is_initialized() {
    return ui_internal::globals().initialized;
}
